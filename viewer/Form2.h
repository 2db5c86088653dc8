#pragma once

#include "PhotoFrames.h"
#include "PicturePreload.h"
#include "TransitionPlans.h"
#include "ViewerNavigation.h"
#include "ViewerRender.h"
#include "core/InputMapping.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QEventLoop;
class QFrame;
class QMenu;
class QTimer;
class TBoxMenu;
class TMyImage;
class TMyView;

// The picture viewer window. It exists for the whole run, stays hidden until a picture is opened, and is
// modal while open. It walks the tiles of MyList, shows one picture at a time scaled by one of four zoom
// modes, windowed or full screen, and plays the list as a slideshow with animated transitions.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Opens the viewer on tile sIndex of MyList and returns when it is closed; sMove 1 starts the
    // slideshow. An index outside the list opens nothing (and clears Work).
    void ShowPic(int sMove, int sIndex);
    // Loads the picture of tile PicIndex into Image; the caption becomes its path. What was read ahead for
    // it is taken at once; anything else is decoded on a worker thread while the tile's thumbnail stands
    // in, and shown when it comes (see pictureLoading).
    void LoadPic();
    // Renders Image into the backing bitmap for the zoom mode and resets the pan offset; no repaint.
    void ShowPic();
    // Stores the zoom mode (1, 2, 3 as they are, anything else 0), renders and repaints.
    void setZoom(int Zoom);
    void ClickFullScreen();
    void Panel1Resize();

    void NextPic();
    void PrevPic();
    // Key scrolling; the names say which way the picture moves on the screen.
    void moveup();
    void movedown();
    void moveleft();
    void moveright();

    void FormKeyDown(int key);
    void FormKeyUp(bool autoRepeat);
    void FormMouseWheel(int delta);
    void wheelTurned(QPoint angleDelta); // adds up a touchpad's small deltas to whole notches
    void FormMouseDown();
    void menuPicShowPopup();

    // Slideshow: one tick, and the eleven transitions (each reveals the freshly rendered bitmap).
    void Timer1Timer();
    void SlideInH();
    void SlideInV();
    void BlindsV();
    void BlindsH();
    void CombH();
    void CombV();
    void WipeRight();
    void WipeDown();
    void SplitH();
    void SplitV();
    void Interlace();

    // Every command of keys and menus goes through here.
    void runCommand(viewernav::ViewerCommand command);
    bool commandAvailable(viewernav::ViewerCommand command) const;
    // A picture operation hands its result here: it becomes Image, is rendered and shown.
    void replaceImage(QImage picture);
    // The picture at full resolution, for everything that works on the picture itself (adjustments,
    // rotation, saving, frames). Image may hold a reduced decode made for the screen: then null comes back
    // and the whole picture is decoded on a worker thread; once it is there it becomes Image and `again`
    // runs (the operation once more). A reduced copy is never handed out: when the whole picture cannot be
    // had (the file is gone, changed since it was read, or too large) the user is told why, `again` never
    // runs, and the operation must change nothing.
    const QImage* fullPicture(std::function<void()> again);
    // Whether the window waits for a decode: the picture shown (its tile's thumbnail stands in meanwhile),
    // a finer one for the zoom mode, or the whole picture for an operation. Operations asked for meanwhile
    // run once it is there.
    bool pictureLoading() const { return waiting_.has_value(); }
    // The real size of the picture shown (of Image once it is at full resolution).
    QSize pictureSize() const { return imageFullSize_; }
    // The read-ahead, for the tests and the benchmark.
    const PicturePreload& preload() const { return preload_; }
    PicturePreload& preload() { return preload_; } // tests hold its decodes back
    // Renders of the backing bitmap since the window was made.
    int renderCount() const { return renders_; }

    int MoveSpeed() const { return keyScroll_.moveSpeed(); }

    // Picture operations: each changes Image only (the file stays as it is) and shows the result.
    void AutoLevel();
    void MoveColor(); // desaturate
    void FanXiang();  // negative
    void PLMM();      // soft light
    void RotateL();
    void RotateR();
    void FlipX(); // mirror left to right
    void FlipY(); // mirror top to bottom
    void SaveToFile();
    void CopytoClipBrd();
    void N32Click(); // the visible screen as desktop wallpaper (full screen only)
    // Photo frames: the catalogue read into the frame menu (looked for beside appDir, by default the
    // program's folder), and a frame applied.
    void InstallBox(const QString& appDir = QString());
    void BoxClick(TBoxMenu* Sender);
    // Milliseconds a decode runs before the surface says so.
    static constexpr int kBusyNoteMs = 500;

    // Controls.
    QWidget* Panel1 = nullptr;
    QFrame* ScrollBox1 = nullptr;
    TMyView* Image1 = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* menuPicShow = nullptr;
    QActionGroup* zoomGroup = nullptr;
    QAction *N20, *N22, *N23, *N24, *N25, *N26, *N27, *N28, *N30, *N32, *N33, *N29, *N34;
    // The legend menu; offered as a submenu of the context menu with its working entries.
    QMenu* PopupMenu1 = nullptr;
    QMenu *N1, *N2, *N10, *N18;
    QAction *N11, *N21, *N31, *N41, *N51, *N101, *N201, *N3, *N4, *N7, *N8, *N12, *N901, *N14, *Y1, *N16,
        *N17, *M1, *G1, *N19, *PgUp1, *PgDn1, *N6, *C1, *N9, *N5;

    // State.
    TMyImage* MyImage = nullptr; // the tile shown
    int PicIndex = 0;
    static constexpr int SmothMove = viewernav::kScrollStepPixels; // pixels per key-scroll repaint
    int Speed = 1;                                                 // transition speed factor
    QImage Image;      // the picture; for the screen it may be a reduced decode (see fullPicture)
    bool Work = false; // set by the grid before it opens the viewer, cleared when the viewer hides
    QString BoxPath;   // folder of the photo frames
    int CursorBak = 0; // cursor shape when the window was made
    // Draws the transition number (0 to 10) when random transitions are on; empty means the program's
    // own generator.
    transitions::RandomBounded TransitionRandom;
    int LastTransition = transitions::kNoTransition;

protected:
    bool event(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void buildLayout();
    void buildMenus();
    void runPictureOperation(viewernav::ViewerCommand command);
    void transform(int rotateFlipCode);
    void saveAs(const QString& path);
    void applyFrame(const frames::BoxEntry& entry);
    void tell(const QString& text); // the program's information box, over the viewer
    void syncMenuChecks();
    QAction* commandItem(QMenu* menu, const char* name, const QString& caption, const char* icon,
                         viewernav::ViewerCommand command);
    void setFullScreen(bool on);
    void repaintSurface();
    void stopSlideshow();     // the timer, and a step waiting for its picture
    void showNext(int index); // the slideshow's step to the picture at `index` of the list
    void reveal();            // the slideshow's step: the picture loaded shown through a transition
    void step(viewernav::Step s);
    void scroll(viewernav::ScrollDir dir);
    void runTransition(int number);
    void prepareNeighbours();
    viewrender::RenderKey renderKey() const;

    QPointer<QEventLoop> loop_;
    std::vector<std::pair<QAction*, viewernav::ViewerCommand>> commandActions_;
    viewrender::RenderKey renderedKey_;
    viewernav::KeyScroll keyScroll_;
    inputmap::WheelNotches wheelNotches_;
    QRect normalGeometry_;

    // Preloading: the neighbours are decoded and rendered ahead; a picture taken from there brings its
    // bitmap along, used by the next render when nothing it depends on has changed.
    PicturePreload preload_;
    std::optional<PicturePreload::Ready> ahead_;
    QString loadedPath_;
    QString loadedExif_; // what the camera recorded, shown in the title beside the path
    viewrender::FileStamp loadedStamp_;
    bool imageFromFile_ = false; // Image is the file's picture, unchanged by any operation
    QSize imageFullSize_;        // the picture's real size; Image is smaller when decoded reduced
    int renders_ = 0;
    bool opening_ = false; // shown, the picture not yet loaded
    int loadStatus_ = 0;   // imgsvc::Status of the picture's decode

    // The decode the window waits for. Each has a serial, so that one abandoned (another picture, the
    // viewer closed) is never taken for the current one when it ends.
    enum class Wait { Picture, Finer, Whole };
    struct Waiting {
        Wait kind;
        quint64 serial;
        PicturePreload::Claim claim;
        viewrender::RenderKey key; // what a Finer decode is made for
    };
    std::optional<Waiting> waiting_;
    quint64 serial_ = 0;
    std::vector<std::function<void()>> afterLoad_; // operations waiting for the decode
    QTimer* busyTimer_ = nullptr;
    QImage standIn_;           // the tile's thumbnail, while the picture is decoded
    QSize standInSize_;        // the picture's size as the tile knows it
    bool provisional_ = false; // the bitmap shows a stand-in, not the picture for the key it was made for
    viewrender::RenderKey noFiner_; // a finer decode for this key failed: not asked again
    bool revealWhenLoaded_ = false; // a slideshow step waits for its picture
    bool slideshowWaiting_ = false; // a tick came while the picture was still being decoded
    void waitFor(Wait kind, PicturePreload::Claim claim, const viewrender::RenderKey& key = {});
    void arrived(quint64 serial);
    void takePicture(const PicturePreload::Ready& ready);
    void requestFiner(const viewrender::RenderKey& key);
    void refuseWhole(const viewrender::FileStamp& now, QSize decodedSize);
    void runAfterLoad();
    void dropWait(); // the decode only: operations waiting stay
    void abandon();  // the decode and everything waiting for it
    void showBusy();
    void showNote();
    void showStandIn(const QImage& picture, QSize fullSize, const viewrender::RenderKey& key);

    // The previous picture while a transition reveals the next one.
    QImage oldBmp_;
    QPoint oldOffset_;
};

extern TForm2* Form2;
