#pragma once

#include <QColor>
#include <QSize>
#include <QString>

// Every setting of the program, read whole from the configuration file when created and written whole by
// SaveToFile. The fields are named like their keys and are read and assigned directly by the rest of the
// program; nothing reaches the file before SaveToFile.
class TConfig {
public:
    // screen: the screen the default window position is centred on; empty means the primary screen at the
    // moment of reading.
    explicit TConfig(const QString& fn, QSize screen = QSize());

    void LoadFrFile();
    // Writes every key but TI_FONTH, keeping every other line of the file. On failure the old file stays
    // as it was and *error names the file and the reason.
    bool SaveToFile(QString* error = nullptr);

    // Why the last LoadFrFile fell back to defaults for an existing file; empty when it read fine or the
    // file was missing.
    const QString& loadError() const { return LoadError; }
    // The configuration file, in the data folder.
    const QString& fileName() const { return FileName; }

    // Defaults come from LoadFrFile, which the constructor runs.
    bool TSYS_EXIF; // EXIF read: pictures upright, with what the camera recorded
    int TSYS_JPGLEVEL;
    QString TSYS_PATH;
    int TSYS_LEFT, TSYS_TOP, TSYS_W, TSYS_H, TSYS_DIRW, TSYS_SKIN;
    bool TSYS_HEICWEBP; // HEIC/HEIF and WebP files are pictures too

    int TI_W, TI_H, TI_X, TI_Y, TI_Z;
    bool TI_FT, TI_INDEX;
    qint32 TI_SC, TI_UC, TI_BC, TI_DC;
    int TI_NAME, TI_BW, TI_FONTH;
    QString TI_PATH;

    bool TS_FullScreen;
    int TS_Zoom, TS_Timer;
    qint32 TS_BC;
    bool TS_SS;
    int TS_SP;

    int T7_W, T7_H, T7_LX, T7_LY, T7_X, T7_Y, T7_NW, T7_NH;
    qint32 T7_DC, T7_BC, T7_LC;
    int T7_LW;

    int TZ_W, TZ_H, TZ_TF;
    qint32 TZ_C; // used as a JPEG quality
    int TZ_TP, TZ_JPG;
    QString TZ_PATH;

    int CL_X0, CL_Y0, CL_X1, CL_Y1, CL_TM, CL_YEAR, CL_MONTH;

private:
    QString FileName;
    QSize Screen;
    QString LoadError;
};

extern TConfig* Config;

// A stored colour 0x00BBGGRR as a QColor. Values with the top byte set name system colours; 0xFF0000nn maps
// to the application palette's nearest role, anything else to black.
QColor configColor(qint32 c);
// A QColor as a stored colour 0x00BBGGRR.
qint32 toConfigColor(const QColor& c);

// Reads an integer value the way the configuration file is read: decimal, "$" hexadecimal, or "0x"/"0X"
// hexadecimal when longer than two characters; hexadecimal of up to eight digits is a 32-bit pattern.
// Returns false for anything that is not a 32-bit integer.
bool parseConfigInt(const QString& text, qint32* value);
