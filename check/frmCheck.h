#pragma once

#include <QDialog>
#include <QImage>

// Full-screen monitor test screens: the pattern, then red, green, blue, white and black.
class TfrmCheck : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCheck(QWidget* owner = nullptr);

    int curPage = 1;
    void NextPage();
    const QImage& bitmap() const { return bitmap_; }

public slots:
    void Image1Click();

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void DrawTestPattern();
    void FillScreen(QRgb colour);
    QSize deviceSize() const;
    bool isRepeat(const QKeyEvent* e) const;

    QWidget* Image1 = nullptr;
    QImage bitmap_;
    bool closing_ = false;
    int heldKey_ = 0; // pressed and not yet released
    int releasedKey_ = 0;
    quint64 releasedAt_ = 0; // time stamp of the last key release
};
