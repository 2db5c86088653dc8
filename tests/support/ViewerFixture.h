#pragma once

// The catalog fixture with the viewer's settings in a known state: a window (not full screen), picture fitted.

#include "core/Config.h"
#include "support/CatalogFixture.h"
#include "imaging/ImageServices.h"

class ViewerFixture : public CatalogFixture {
protected:
    void SetUp() override {
        CatalogFixture::SetUp();
        imgsvc::startup();
        Config->TS_FullScreen = false;
        Config->TS_Zoom = 0;
    }
};
