#pragma once

// Thumbnail tiles and the tile list. Tiles are not widgets: the grid widget paints each visible tile's
// backing bitmap, which keeps 2000 tiles cheap to lay out and scroll.

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QPainter;
class SqliteDb;
class TMyBox;
struct PreparedThumb;
class TMyImage;

// What tiles need of the window around them; the main window provides it.
class TileEnvironment {
public:
    virtual ~TileEnvironment() = default;
    // Copies the box's bitmap to the screen at once (no-op when not shown).
    virtual void paintBox(TMyBox* box) = 0;
    // The same at the next paint of the window, together with whatever else is to be drawn by then.
    virtual void updateBox(TMyBox* box) { paintBox(box); }
    virtual SqliteDb* catalog() = 0;
    virtual void processMessages() = 0;
    virtual void gaugeStep(int steps) = 0;
    // Status texts of the tile selected last.
    virtual void showSelection(const QString& name, const QString& size, const QString& fileSize) = 0;
    virtual void focusGrid() = 0;
    virtual void unselectAllTiles() = 0;
    // Double-click: opens the viewer on the tile unless it is already opening one. The tile's list position
    // is taken when the opening runs, as a scan in progress may still be renumbering the tiles.
    virtual void openViewer(TMyImage* tile) = 0;
    // For the viewer walking past the end (+1) or the start (-1) of the list: puts the folder's next or
    // previous page in the list (from the last to the first and back) and then calls `then`, at once or,
    // while a job holds the list, when it ends. False when the folder has no other page.
    virtual bool turnPage(int step, std::function<void()> then) {
        (void)step;
        (void)then;
        return false;
    }
};

extern TileEnvironment* TileEnv;

class TMyBox {
public:
    TMyBox(int width, int height);
    virtual ~TMyBox() = default;
    TMyBox(const TMyBox&) = delete;
    TMyBox& operator=(const TMyBox&) = delete;

    virtual void Paint(QPainter& canvas) const; // copies Bmp from (x0, y0)
    virtual void Repaint();                     // paints at once, without erasing first

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Visible() const { return visible_; }
    QRect BoundsRect() const { return QRect(left_, top_, width_, height_); }
    void SetPosition(int left, int top) {
        left_ = left;
        top_ = top;
    }
    void SetVisible(bool visible) { visible_ = visible; }

    int curBak = 0;
    // Owned by the subclass. A tile holds one only while it is in sight or near it (see TileCache).
    QImage* Bmp = nullptr;
    int x0 = 0;
    int y0 = 0;

protected:
    int left_ = 0, top_ = 0, width_, height_;
    bool visible_ = false;
};

class TMyImage : public TMyBox {
public:
    TMyImage(int width, int height);
    ~TMyImage() override;
    // Tiles that exist now: how the tests see how many a listing holds at once.
    static int liveCount();

    // Thumbnail drawing.
    void ShowFromFile();
    void ErrorMsg(const QString& str);
    // Draws a thumbnail prepared elsewhere (normally ahead, on another thread).
    void ShowPrepared(const PreparedThumb& prepared);
    // The thumbnail the tile shows, decoded from its bytes; null while it shows none (not yet made, or an
    // error text). The viewer shows it while the picture itself is decoded.
    QImage storedThumbnail() const;

    // The thumbnail's JPEG bytes, kept for as long as the tile shows it: its bitmap is made again from them.
    const QByteArray& thumbBytes() const { return thumbBytes_; }
    // Changes whenever the tile's thumbnail does: a decode made for another one is not shown.
    quint64 thumbSerial() const { return thumbSerial_; }
    // The tile shows more than its background: a thumbnail, a text or a frame.
    bool wantsBitmap() const { return !thumbBytes_.isEmpty() || !error_.isEmpty() || SelectFlag != 0; }
    // What a bitmap of this tile takes at the present screen ratio.
    qint64 bitmapBytes() const;
    // For the bitmap cache: draws the tile with its thumbnail decoded again, if it may hold a bitmap now;
    // gives its bitmap up.
    void showRemade(const QImage& thumb);
    void dropBitmap();

    // Painting helpers.
    void black();
    void DrawName();
    QString CaptionText() const;
    // The tile's hint: its name and what the camera recorded, when EXIF is read and the picture has some;
    // empty otherwise.
    QString HintText() const;

    // Draws the tile again for a screen of another device-pixel ratio: the bitmap is made anew at the ratio
    // for that screen, the thumbnail carried over scaled, caption, error text and frame drawn afresh.
    void followScreen(qreal screenRatio);

    // Selection.
    void Select();
    void UnSelect();
    enum class MouseButton { Left, Right, Middle };
    void MouseDown(MouseButton button, bool ctrl, bool doubleClick);

    int PicIndex = 0;
    int ListIndex = 0;
    qint32 Time = 0;
    qint32 Attr = 0;
    bool ExifLoad = false;
    bool NewImage = false;
    int Rotate = 0;
    int Rotated = 0;
    qint32 SelectColor = 0;
    qint32 UnSelectColor = 0;
    int SelectFlag = 0;
    int ShowJpg = 0;
    qint64 ROWID = 0;
    QString FileName;
    QString FilePath;
    QString TableName;
    qint64 TableID = 0;
    QString ShortName;
    QString FileExt;
    QString ExifInfo;
    double FileDate = 0;
    qint64 FileSize = 0;
    int ImageSize = 0;
    int PicWidth = 0;
    int PicHeight = 0;
    int IndexFrom = 0;
    QByteArray JpgMemory;
    QImage IndexBmp;

private:
    void drawFrame(QRgb colour);
    void showDecoded(const PreparedThumb& prepared);
    void
    storeThumb(const QByteArray& jpeg); // into the tile's catalog row, with PicWidth, PicHeight, ExifInfo
    void showThumb(const QImage& thumb, const QByteArray& bytes);
    void copyThumb(const QImage& thumb);
    void paintName();
    void paintError();
    void setBytes(const QByteArray& bytes);
    // Takes a bitmap if the cache lets it; false when the tile is to stay without one for now.
    bool ensureBitmap();
    // The whole tile from its state and its thumbnail (null: none).
    void drawAll(const QImage& thumb);
    // The whole tile, its thumbnail decoded here from the bytes.
    void redraw();
    void makeBitmap(qreal screenRatio);
    int BW;
    QImage bitmap_;
    QByteArray thumbBytes_;
    quint64 thumbSerial_ = 0;
    bool named_ = false; // the caption is drawn
    QString error_;      // the error text drawn instead of a thumbnail
    QRect thumbRect_;    // where the thumbnail is drawn (logical pixels); empty when there is none
};

// Device pixels per logical pixel of the screen the grid is shown on (the grid keeps it up to date). Tiles
// are drawn at this ratio, or at a lower one when a full view of them would not fit the tile budget.
void setTileScreenRatio(qreal ratio);
qreal tileScreenRatio();

class TMyList {
public:
    static constexpr int Capacity = 2000;
    TMyList();

    // One fill step. With mayWait false a thumbnail still being made ahead is not waited for: the step then
    // draws nothing and returns true, and the caller waits for it elsewhere (ThumbPrefetch::waitForCurrent).
    bool ShowImage(bool mayWait = true);
    void IndexbyName();

    // The tiles in sight, first and last list position (last < first: none). The fill makes them first, and
    // the bitmaps kept are theirs and their neighbours'.
    void setView(int first, int last);
    int viewFirst() const { return viewFirst_; }
    int viewLast() const { return viewLast_; }
    // Up to `n` tiles still without their thumbnail, in the order the fill takes them: the tiles in sight,
    // then on down the list from there, then from its start.
    std::vector<TMyImage*> fillOrder(int n) const;

    int Count = 0;
    int MaxSelect = 0;
    int Index = 0; // tiles filled so far
    QString Path;
    std::vector<TMyImage*> ImageList; // Capacity slots, never resized

private:
    int viewFirst_ = 0;
    int viewLast_ = -1;
};

extern TMyList* MyList;
extern TMyList* AllList;

// Name order of the list and of the catalog merge: UTF-16 code units, case-sensitive, prefix first.
inline bool nameLess(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

// Upper case in the ASCII range only: extensions and captions leave other letters as they are.
QString asciiUpper(QString s);

// The font tiles draw captions and error texts with.
QFont tileFont();
