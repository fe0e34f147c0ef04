// The status bar's field for a run: what it has done so far.
#pragma once

#include <QWidget>
#include <cstdint>

class QLabel;
class QProgressBar;

struct RunProgress {
    bool capture = false;
    bool finished = false;  // the run has ended: its final figures
    int64_t frames = 0;       // pictures coded so far
    int64_t totalFrames = 0;  // of a file run (0: unknown)
    double elapsedSeconds = 0;
    int64_t bytes = 0;  // of the stream so far
};

class RunStatusField : public QWidget {
    Q_OBJECT
  public:
    explicit RunStatusField(QWidget* parent);
    void Show(const RunProgress& progress);
    QString Text() const;

  private:
    QLabel* label;
    QProgressBar* bar;
};

// "1.2 MB" and the like.
QString ByteCountText(int64_t bytes);
