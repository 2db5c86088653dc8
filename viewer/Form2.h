#pragma once

#include <QWidget>

// The picture viewer window. It exists for the whole run and stays hidden until a picture is opened.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // Opens the viewer on tile sIndex of the current list; sMove 1 starts the slideshow.
    void ShowPic(int sMove, int sIndex);

    bool Work = false; // set while the viewer is open, so a second double-click does not reopen it

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    QImage picture_;
    QString path_;
    int index_ = 0;
};

extern TForm2* Form2;
