// The view of every document window: paints an AVI document's current frame stretched to its
// client area, and the frames a run hands it; nothing on a printer.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <memory>
#include <vector>

#include "sources/shell_seams.h"
#include "sources/worker_document.h"

class QPainter;
class QPrinter;
class ViewSink;

class CORVOView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    CORVOView(std::shared_ptr<WorkerDocument> document, QWidget* parent);
    ~CORVOView() override;

    // The scroll sizes: a total of 100 x 100, pages of a tenth, lines of a tenth of a page.
    void OnInitialUpdate();
    // Paints the document's picture; on a printer (or its preview) nothing.
    void OnDraw(QPainter& painter, bool printing);
    // The view's frame sink for a run. It outlives the view: a run holds it until it ends.
    std::shared_ptr<ViewFrameSink> FrameSink() const;

    // Printing: the print dialog, then the pages (blank). False when the user cancelled.
    bool OnFilePrint();
    void OnFilePrintPreview();
    // Prints the document's pages (one, blank) to `printer` without a dialog.
    bool PrintTo(QPrinter& printer);

    // Takes the frame a run hands over, to paint it.
    void ShowRunFrame(const std::shared_ptr<const std::vector<uint8_t>>& packedDib);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void UpdateScrollBars();

    std::shared_ptr<WorkerDocument> doc;
    std::shared_ptr<ViewSink> sink;
    QImage runFrame;
    QImage aviPicture;  // the current frame as last painted
};

// The printer that Print Setup chooses and every print and preview uses.
QPrinter& ThePrinter();
// Pages the print preview shows side by side (1 or 2; 0 until the user chose): the profile's
// "Settings", "PreviewPages".
int& PreviewPages();
