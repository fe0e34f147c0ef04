// The view.
#include "shell/corvo_view.h"

#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScrollBar>
#include <atomic>
#include <chrono>
#include <mutex>

#include "shell/dib_image.h"
#include "sources/avi_thread.h"
#include "sources/program_records.h"

namespace {

constexpr int kScrollTotal = 100;
// At most this often a run's frame is handed over: faster than a screen refreshes is never seen.
constexpr int64_t kFrameSpacingMs = 15;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Takes a run's frames on the UI thread. A frame is asked for only when the one before has been
// painted, so the run never waits for the screen and no frames pile up in the event queue.
class ViewSink : public ViewFrameSink {
  public:
    explicit ViewSink(CORVOView* owner) : view(owner) {}

    void DrawFrame(std::shared_ptr<const std::vector<uint8_t>> packedDib) override {
        if (view) {
            view->ShowRunFrame(packedDib);
        } else {
            Painted();
        }
    }
    bool WantsFrame() override {
        const int64_t now = NowMs();
        if (pending.load() || now - lastHanded.load() < kFrameSpacingMs) return false;
        if (pending.exchange(true)) return false;
        lastHanded.store(now);
        return true;
    }
    void Painted() { pending.store(false); }
    void Detach() { view = nullptr; }

  private:
    QPointer<CORVOView> view;  // UI thread only
    std::atomic<bool> pending{false};
    std::atomic<int64_t> lastHanded{-kFrameSpacingMs};
};

CORVOView::CORVOView(std::shared_ptr<WorkerDocument> document, QWidget* parent)
    : QAbstractScrollArea(parent), doc(std::move(document)), sink(std::make_shared<ViewSink>(this)) {
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
}

CORVOView::~CORVOView() {
    sink->Detach();
}

std::shared_ptr<ViewFrameSink> CORVOView::FrameSink() const {
    return sink;
}

void CORVOView::OnInitialUpdate() {
    UpdateScrollBars();
}

void CORVOView::UpdateScrollBars() {
    const QSize client = viewport()->size();
    for (auto [bar, page] : {std::pair{horizontalScrollBar(), client.width()},
                             std::pair{verticalScrollBar(), client.height()}}) {
        bar->setRange(0, std::max(0, kScrollTotal - page));
        bar->setPageStep(kScrollTotal / 10);
        bar->setSingleStep(kScrollTotal / 100);
    }
}

void CORVOView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void CORVOView::scrollContentsBy(int, int) {
    viewport()->update();
}

void CORVOView::ShowRunFrame(const std::shared_ptr<const std::vector<uint8_t>>& packedDib) {
    if (packedDib) runFrame = PackedDibToImage(packedDib->data(), packedDib->size());
    viewport()->update();
    // A view that is not on screen paints nothing, and so takes nothing more until it does.
    if (!viewport()->isVisible()) sink->Painted();
}

void CORVOView::OnDraw(QPainter& painter, bool printing) {
    if (printing) return;
    QImage picture;
    const int aviState = doc->aviState.load();
    if (aviState == kSourceRunning && !runFrame.isNull()) {
        // The run hands over the frames it fetches; its lock is not waited for.
        picture = runFrame;
    } else if (aviState != kSourceNone) {
        // The frame is copied under the lock and drawn outside it. A run (of this or another
        // document) holds the lock nearly all the time, and the lock is not fair: the picture
        // painted last stands in rather than the window waiting.
        std::unique_lock<std::mutex> hold(frameLock, std::try_to_lock);
        if (hold.owns_lock()) {
            if (currentFrame == nullptr) {
                aviPicture = QImage();
                return;
            }
            const BITMAPINFOHEADER header = DibHeader(currentFrame);
            std::vector<uint8_t> copy(currentFrame, currentFrame + PackedDibBytes(header));
            hold.unlock();
            aviPicture = PackedDibToImage(copy.data(), copy.size());
        }
        picture = aviPicture;
    } else {
        // A raw document shows what its run drew last; a capture document's window lies over
        // the view.
        picture = runFrame;
    }
    if (picture.isNull()) return;
    // The client rectangle in the scrolled coordinates.
    const QRect client(-horizontalScrollBar()->value(), -verticalScrollBar()->value(),
                       viewport()->width(), viewport()->height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(client, picture);
}

void CORVOView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    OnDraw(painter, false);
    sink->Painted();
}

bool CORVOView::PrintTo(QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    OnDraw(painter, true);
    return painter.end();
}

bool CORVOView::OnFilePrint() {
    QPrintDialog dialog(&ThePrinter(), window());
    if (dialog.exec() != QDialog::Accepted) return false;
    return PrintTo(ThePrinter());
}

void CORVOView::OnFilePrintPreview() {
    QPrintPreviewDialog preview(&ThePrinter(), window());
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter* printer) { PrintTo(*printer); });
    auto* pages = preview.findChild<QPrintPreviewWidget*>();
    if (pages != nullptr && PreviewPages() == 2) pages->setViewMode(QPrintPreviewWidget::FacingPagesView);
    preview.exec();
    if (pages != nullptr) {
        const int shown = pages->viewMode() == QPrintPreviewWidget::FacingPagesView ? 2 : 1;
        if (PreviewPages() != 0 || shown != 1) PreviewPages() = shown;
    }
}

int& PreviewPages() {
    static int pages = 0;
    return pages;
}

QPrinter& ThePrinter() {
    // Made at first use and kept to the end: it must not outlive the application's destruction.
    static QPrinter* printer = new QPrinter;
    return *printer;
}
