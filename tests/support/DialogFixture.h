#pragma once

// A configuration of the test's own and a shown owner window, for the dialogs that open over the main window.

#include "core/Config.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

class DialogFixture : public testing::Test {
protected:
    void SetUp() override {
        config = std::make_unique<TConfig>(dir.filePath("Veldrin.INI"), QSize(1024, 768));
        Config = config.get();
        owner.setGeometry(100, 100, 800, 600);
        owner.show();
    }
    void TearDown() override { Config = nullptr; }

    QTemporaryDir dir;
    std::unique_ptr<TConfig> config;
    QWidget owner;
};
