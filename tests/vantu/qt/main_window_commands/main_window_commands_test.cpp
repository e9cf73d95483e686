// The artwork commands of the main window as a person uses them: the new-artwork and
// image-size dialogs, the fallbacks when memory runs out, the clipboard, drops, import
// and export. Bytes are compared on the painting core.
#include "support/http_test_server.h"
#include "support/modal_box.h"
#include "support/presets/preset_file.h"
#include "support/window_manager.h"
#include "vantu/files/files_test_support.h"
#include "vantu/files/psd_builder.h"
#include "vantu/qt/main_window/main_window_fixture.h"

#include "common/qt/color_dialog.h"
#include "common/qt/critical_error.h"
#include "common/qt/qt_helpers.h"
#include "common/qt/scoped_guard.h"
#include "common/qt/thread_base.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/psd_file_reader.h"
#include "vantu/files/source_loss.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/online/remote_data.h"
#include "vantu/qt/artwork_size_commands.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/qt/core/processing_box.h"
#include "vantu/qt/core/processing_ui.h"
#include "vantu/qt/dialogs/dialog_new_artwork.h"
#include "vantu/qt/dialogs/dialog_processing.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/dialogs/dialog_resize_artwork.h"
#include "vantu/qt/file_commands.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"
#include "vantu/qt/panels/brush_presets_view.h"
#include "vantu/qt/panels/panel_brush_presets.h"
#include "vantu/qt/panels/panel_layers.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QCursor>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>

#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pixel (x, y) of the layer at a display position, premultiplied.
ColorAucP LayerPixel(CanvasCore& core, int position, int x, int y)
{
    auto* layer = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetLayerAt(position));
    Image const& image = *layer->GetImage();
    return image.GetPixels()[x + y * image.GetWidth()];
}

// A width × height canvas with that margin.
void ExpectCanvas(CanvasCore& core, int width, int height, int margin)
{
    EXPECT_EQ(core.Painter().GetCanvas()->GetWidth(), width);
    EXPECT_EQ(core.Painter().GetCanvas()->GetHeight(), height);
    EXPECT_EQ(core.Painter().GetCanvas()->mSafeBoundary, margin);
}

template <typename T>
T* Child(QWidget* dialog, char const* name)
{
    T* child = dialog->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

void ClickButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    QTest::mouseClick(Child<QDialogButtonBox>(dialog, "buttonBox")->button(which), Qt::LeftButton);
}

std::vector<ColorAucP> Pixels(Layer* layer)
{
    Image const& image = *dynamic_cast<LayerBitmap*>(layer)->GetImage();
    return std::vector<ColorAucP>(image.GetPixels(), image.GetPixels() + image.GetCount());
}

// The process's peak resident size so far.
long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool Idle(CanvasCore& core)
{
    return !core.Painter().GetStrokeRepaintThreadBase()->IsRunning() &&
           !core.Rerender().IsRepaintingAllEditableLayers() && QApplication::activeModalWidget() == nullptr;
}

// Asks for a re-render of the layer's stroke; true once the request has been run (the render
// started, or ended already). Counted, not seen running: a short render can start and end
// between two looks.
bool RequestRender(CanvasCore& core, LayerEditable* layer)
{
    int const requests = core.Rerender().GetLastRequest().count;
    core.Painter().RepaintEditorVantuStroke(true, layer->mpPath.get(), layer->GetId());
    return QTest::qWaitFor([&] { return core.Rerender().GetLastRequest().count > requests; }, WAIT_CAP_MS);
}

// Empties the layer's pixels and renders its stroke again, to the end.
std::vector<ColorAucP> FreshRender(CanvasCore& core, LayerEditable* layer)
{
    layer->GetImage()->Fill(ColorAucP{0, 0, 0, 0});
    layer->GetImage()->AddModifiedRect(
        BoundingBox<int>{0, 0, layer->GetImage()->GetWidth() - 1, layer->GetImage()->GetHeight() - 1});
    EXPECT_TRUE(RequestRender(core, layer)) << "the render was never started";
    EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(core); }, WAIT_CAP_MS));
    Wait(300);
    return Pixels(layer);
}

// The zoom the Tools dock's field shows, and the view's.
QString ZoomField(MainWindow& window)
{
    auto* field = window.findChild<QPushButton*>("buttonZoomReset");
    return field ? field->text() : QString();
}

QString ViewZoom(CanvasCore& core)
{
    return QString("%1%").arg(static_cast<int>(std::round(core.Painter().GetViewport()->mScale * 100.0f)));
}

class MainWindowCommandsTest : public MainWindowTest
{
protected:
    void TearDown() override
    {
        g_artwork_failure_hook = nullptr;
        g_document_read_hook = nullptr;
        FileCommands::sOpenBoxDelayMs = 1000;
        memory_budget::set_budget_for_tests(-1);
        set_color_dialog_hook(nullptr);
        MainWindowTest::TearDown();
    }

    // Runs the command, drives its modal dialog and waits until it has closed.
    static std::shared_ptr<vz_test::ModalResult> RunDialog(std::function<void()> const& command,
                                                           std::function<void(QWidget*)> const& drive)
    {
        auto result = vz_test::ArmModal(drive);
        command();
        EXPECT_TRUE(QTest::qWaitFor([&] { return result->driven && !QApplication::activeModalWidget(); },
                                    WAIT_CAP_MS));
        EXPECT_FALSE(result->timedOut);
        // The dialog's job runs in the next pass, and its boxes after that.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<MainWindow*>(widget))
                EXPECT_TRUE(Settle(window->GetGLWidget()->GetCore()));
        Wait();
        return result;
    }

    // A new editable layer, current, holding one stroke of that many moves, its renders done.
    static LayerEditable* PaintEditableStroke(MainWindow& window, CanvasCore& core, int moves)
    {
        int const count = core.Painter().GetLayerManager()->GetLayerCount();
        window.GetPanelLayers()->CreateNewEditableLayer();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return core.Painter().GetLayerManager()->GetLayerCount() == count + 1; }, WAIT_CAP_MS));
        auto* layer = dynamic_cast<LayerEditable*>(core.Painter().GetLayerManager()->GetCurrentLayer());
        if (!layer)
            return nullptr;
        PaintStroke(window, 0, moves);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !layer->mpPath->mPoints.empty() && !core.GetPendingStroke().GetEditable() &&
                       Idle(core);
            },
            WAIT_CAP_MS));
        Wait(300);
        return layer;
    }
};

} // namespace

TEST_F(MainWindowCommandsTest, NewArtworkDialogMakesTheChosenArtwork)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    DialogNewArtwork* dialog = window->GetArtworkSizeCommands().GetDialogNewArtwork();
    ASSERT_NE(dialog, nullptr);
    ColorAucP const black{0, 0, 0, 255};
    ColorAucP const white{255, 255, 255, 255};
    ColorAucP const orange{255, 0x99, 0, 255}; // the stored custom colour
    ColorAucP const clear{0, 0, 0, 0};
    struct Case
    {
        char const* name;
        std::function<void()> before; // settings stored before the run
        std::function<void(QWidget*)> edit;
        int canvasWidth;
        int canvasHeight;
        int margin;
        std::vector<ColorAucP> layers; // top first; the top one is current
        float dpi;
    };
    auto spin = [](char const* name, int value) {
        return [name, value](QWidget* d) { Child<QSpinBox>(d, name)->setValue(value); };
    };
    auto pick = [](int index) {
        return [index](QWidget* d) {
            auto* combo = Child<QComboBox>(d, "comboboxBgColor");
            combo->setCurrentIndex(index);
            QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, index));
        };
    };
    std::vector<Case> const cases = {
        {"defaults", {}, {}, 940, 740, 70, {clear, black}, 72.0f},
        {"1024 x 768",
         {},
         [&](QWidget* d) {
             spin("spinboxWidth", 1024)(d);
             spin("spinboxHeight", 768)(d);
         },
         1202,
         946,
         89,
         {clear, black},
         72.0f},
        {"no margin", {}, spin("spinboxSafeBoundary", 0), 800, 600, 0, {clear, black}, 72.0f},
        {"none", {}, pick(DialogNewArtwork::NONE), 940, 740, 70, {clear}, 72.0f},
        {"white", {}, pick(DialogNewArtwork::WHITE), 940, 740, 70, {clear, white}, 72.0f},
        {"dpi 0", {}, spin("spinboxDpi", 0), 940, 740, 70, {clear, black}, 72.0f},
        {"dpi 300", {}, spin("spinboxDpi", 300), 940, 740, 70, {clear, black}, 300.0f},
        {"stored index 7",
         [] { QSettings().setValue("new/background_index", 7); },
         {},
         940,
         740,
         70,
         {clear, black},
         72.0f},
        // The colour dialog cancelled: the stored custom colour stays.
        {"custom cancelled", {}, pick(DialogNewArtwork::CUSTOM), 940, 740, 70, {clear, orange}, 72.0f},
    };
    set_color_dialog_hook([](QColor const&, QWidget*, QString const&, int) { return QColor(); });
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        if (c.before)
            c.before();
        RunDialog([&] { window->CreateNewArtwork(); },
                  [&](QWidget* modal) {
                      ASSERT_EQ(modal, dialog);
                      if (c.edit)
                          c.edit(modal);
                      ClickButton(modal, QDialogButtonBox::Ok);
                  });
        ExpectCanvas(core, c.canvasWidth, c.canvasHeight, c.margin);
        ASSERT_EQ(core.Painter().GetLayerManager()->GetLayerCount(), static_cast<int>(c.layers.size()));
        EXPECT_EQ(core.Painter().GetLayerManager()->GetCurrentLayerPosition(), 0);
        for (std::size_t i = 0; i < c.layers.size(); ++i) {
            EXPECT_EQ(LayerPixel(core, static_cast<int>(i), 0, 0), c.layers[i]) << i;
            EXPECT_EQ(LayerPixel(core, static_cast<int>(i), c.canvasWidth / 2, c.canvasHeight - 1),
                      c.layers[i]);
        }
        EXPECT_EQ(core.Painter().GetCanvas()->mResolution, c.dpi);
        EXPECT_EQ(core.Painter().GetActions()->GetCount(), 0);
        EXPECT_TRUE(core.Painter().IsSaved());
        EXPECT_EQ(window->windowTitle(), Title(c.canvasWidth - 2 * c.margin, c.canvasHeight - 2 * c.margin));
        EXPECT_EQ(ZoomField(*window), ViewZoom(core));
    }
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
}

TEST_F(MainWindowCommandsTest, NewArtworkDialogShowsTheStoredChoicesAndCancelStoresNothing)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QSettings().setValue("new/canvas_width", 333);
    RunDialog([&] { window->CreateNewArtwork(); },
              [&](QWidget* d) {
                  EXPECT_EQ(Child<QSpinBox>(d, "spinboxWidth")->value(), 333);
                  EXPECT_EQ(Child<QSpinBox>(d, "spinboxHeight")->value(), 600);
                  EXPECT_EQ(Child<QSpinBox>(d, "spinboxSafeBoundary")->value(), 10);
                  EXPECT_EQ(Child<QSpinBox>(d, "spinboxDpi")->value(), 72);
                  EXPECT_EQ(Child<QComboBox>(d, "comboboxBgColor")->currentText(), "Black");
                  Child<QSpinBox>(d, "spinboxWidth")->setValue(800);
                  EXPECT_EQ(Child<QLabel>(d, "labelSizeInfoCm")->text(), "28.22 x 21.17 cm");
                  EXPECT_EQ(Child<QLabel>(d, "labelSizeInfoInch")->text(), "11.11 x 8.33 inch");
                  Child<QSpinBox>(d, "spinboxDpi")->setValue(0);
                  EXPECT_EQ(Child<QLabel>(d, "labelSizeInfoCm")->text(), "- x - cm");
                  // Placed over the 1270 × 690 window by integer halves.
                  EXPECT_EQ(d->pos(), QPoint(634 - (d->width() - 1) / 2, 344 - (d->height() - 1) / 2));
                  vz_test::Screenshot("new_artwork_dialog");
                  Child<QSpinBox>(d, "spinboxWidth")->setValue(1500);
                  ClickButton(d, QDialogButtonBox::Cancel);
              });
    EXPECT_EQ(QSettings().value("new/canvas_width").toInt(), 333);
    EXPECT_FALSE(QSettings().contains("new/dpi"));
    ExpectCanvas(core, 940, 740, 70);
}

TEST_F(MainWindowCommandsTest, NewArtworkAfterStrokesAnsweredNoLeavesAnEmptyHistory)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    PaintStroke(*window);
    ASSERT_GT(core.Painter().GetActions()->GetCount(), 0);
    std::vector<QString> questions;
    int answer = DialogQuestion::Cancel;
    MainWindow::sAskHook = [&](QString const& q) {
        questions.push_back(q);
        return answer;
    };
    // Cancel at the question: no dialog, nothing changes.
    window->CreateNewArtwork();
    // The question comes after a pass; Cancel is handled as it returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !questions.empty(); }, WAIT_CAP_MS)) << "no question";
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_GT(core.Painter().GetActions()->GetCount(), 0);
    EXPECT_FALSE(core.Painter().IsSaved());

    answer = DialogQuestion::No;
    RunDialog([&] { Key(*window, Qt::Key_N); }, [](QWidget* d) { ClickButton(d, QDialogButtonBox::Ok); });
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(core.Painter().GetActions()->GetCount(), 0);
    EXPECT_TRUE(core.Painter().IsSaved());
    Key(*window, Qt::Key_Z);
    // The undo runs in a pass.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return core.Painter().GetLayerManager()->GetLayerCount() == 2; }, WAIT_CAP_MS))
        << core.Painter().GetLayerManager()->GetLayerCount() << " layers";
    EXPECT_EQ(LayerPixel(core, 1, 470, 370), (ColorAucP{0, 0, 0, 255}));
    // Closing asks nothing now.
    bool closed = false;
    window->CloseArtwork([&closed] { closed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, WAIT_CAP_MS));
    EXPECT_EQ(questions.size(), 2u);
}

// File > New beyond the memory says what the canvas (its safe boundary included) needs and
// what is left, as opening a file of that size would, then falls back to the default size.
// Both sentences name the size typed; the canvas with its safe boundary only beside it.
TEST_F(MainWindowCommandsTest, ANewArtworkTooLargeFallsBackToTheDefaultSize)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    std::int64_t const budget = artwork_bytes_needed(800, 600, 0, 2) + (1 << 20);
    memory_budget::set_budget_for_tests(budget);
    auto const megabytes = [](std::int64_t bytes) { return (bytes + (1 << 20) - 1) >> 20; };
    struct Case
    {
        int width;
        int height;
        int percent;
        int canvasWidth; // with the margin
        int canvasHeight;
    };
    // Past what the budget holds; 4 · w · h past 2^31 too; a small artwork whose margin
    // makes it huge.
    for (Case const& c : {Case{23000, 23000, 0, 23000, 23000}, Case{23000, 23000, 10, 27600, 27600},
                          Case{99999, 99999, 10, 119997, 119997}, Case{700, 500, 50000, 600700, 600500}}) {
        SCOPED_TRACE(c.width + c.percent);
        mMessages.clear();
        RunDialog([&] { window->CreateNewArtwork(); },
                  [&](QWidget* d) {
                      Child<QSpinBox>(d, "spinboxWidth")->setValue(c.width);
                      Child<QSpinBox>(d, "spinboxHeight")->setValue(c.height);
                      Child<QSpinBox>(d, "spinboxSafeBoundary")->setValue(c.percent);
                      ClickButton(d, QDialogButtonBox::Ok);
                  });
        ExpectCanvas(core, 800, 600, 0);
        EXPECT_EQ(core.Painter().GetLayerManager()->GetLayerCount(), 2);
        ASSERT_EQ(mMessages.size(), 1);
        int const margin = (c.canvasWidth - c.width) / 2;
        QString const size = margin == 0 ? QString("%1 x %2").arg(c.width).arg(c.height)
                                         : QString("%1 x %2 pixels (%3 x %4 with the safe boundary)")
                                               .arg(c.width)
                                               .arg(c.height)
                                               .arg(c.canvasWidth)
                                               .arg(c.canvasHeight);
        EXPECT_EQ(
            mMessages[0],
            QString("The canvas is too large for this computer's memory: a canvas of %1 needs %3 MB, "
                    "%4 MB are available.\n\nCould not allocate enough memory for a new canvas (%5 x %6 "
                    "pixels), changing to default settings.")
                .arg(size)
                .arg(megabytes(artwork_bytes_needed(c.canvasWidth, c.canvasHeight, margin, 2)))
                .arg(megabytes(budget))
                .arg(c.width)
                .arg(c.height));
        EXPECT_TRUE(core.Painter().IsSaved());
    }
}

TEST_F(MainWindowCommandsTest, AFailingFallbackIsACriticalError)
{
    auto window = Start();
    g_artwork_failure_hook = [](char const* step, int) {
        if (std::string(step) == "setup")
            throw std::bad_alloc();
    };
    std::string what;
    try {
        window->SetupNewArtwork(2000, 1000, 0, 10);
    } catch (critical_error const& e) {
        what = e.what();
    }
    EXPECT_EQ(what,
              "Could not allocate enough memory for a new canvas. \n\n Try to close other applications and "
              "run Vantu Zezuver again.");
    // A budget that holds the default size but not the request: the fallback.
    g_artwork_failure_hook = nullptr;
    memory_budget::set_budget_for_tests(artwork_bytes_needed(800, 600, 0, 2) + (1 << 20));
    mMessages.clear();
    window->SetupNewArtwork(2000, 1000, 0, 10);
    ExpectCanvas(Core(*window), 800, 600, 0);
    EXPECT_EQ(mMessages.size(), 1);
}

namespace {

// Every layer's size and pixels, top first.
struct LayerBytes
{
    int width = 0;
    int height = 0;
    std::vector<ColorAucP> pixels;
    bool operator==(LayerBytes const& o) const
    {
        return width == o.width && height == o.height && pixels == o.pixels;
    }
};

std::vector<LayerBytes> AllLayers(CanvasCore& core)
{
    std::vector<LayerBytes> result;
    LayerManager* layers = core.Painter().GetLayerManager();
    for (int i = 0; i < layers->GetLayerCount(); ++i) {
        Image const& image = *dynamic_cast<LayerBitmap*>(layers->GetLayerAt(i))->GetImage();
        result.push_back({image.GetWidth(), image.GetHeight(),
                          std::vector<ColorAucP>(image.GetPixels(), image.GetPixels() + image.GetCount())});
    }
    return result;
}

void FillBlock(Image& image, int x0, int y0, int w, int h, ColorAucP color)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            image.GetPixels()[x + y * image.GetWidth()] = color;
    image.AddModifiedRect(BoundingBox<int>{x0, y0, x0 + w - 1, y0 + h - 1});
}

} // namespace

TEST_F(MainWindowCommandsTest, ImageSizeDialogIsFilledFromTheArtworkAndKeepsItsRatio)
{
    auto window = Start();
    DialogResizeArtwork* dialog = window->GetArtworkSizeCommands().GetDialogResizeArtwork();
    struct Case
    {
        int width, height, margin; // the artwork
        int shownPercent;
    };
    for (Case const& c : {Case{800, 600, 70, 10}, Case{1024, 768, 89, 9}}) {
        window->SetupNewArtwork(c.width, c.height, 0, c.margin);
        RunDialog([&] { window->ResizeArtwork(); },
                  [&](QWidget* d) {
                      ASSERT_EQ(d, dialog);
                      EXPECT_EQ(d->windowTitle(), "Image Size");
                      EXPECT_EQ(Child<QSpinBox>(d, "spinboxWidth")->value(), c.width);
                      EXPECT_EQ(Child<QSpinBox>(d, "spinboxHeight")->value(), c.height);
                      EXPECT_EQ(Child<QSpinBox>(d, "spinboxSafeBoundary")->value(), c.shownPercent);
                      EXPECT_FALSE(Child<QWidget>(d, "checkboxScaleMagnets")->isVisible());
                      if (c.width == 800) {
                          vz_test::Screenshot("image_size_dialog");
                          Child<QSpinBox>(d, "spinboxWidth")->setValue(1600);
                          EXPECT_EQ(Child<QSpinBox>(d, "spinboxHeight")->value(), 1200);
                          Child<QSpinBox>(d, "spinboxHeight")->setValue(601);
                          EXPECT_EQ(Child<QSpinBox>(d, "spinboxWidth")->value(), 801);
                          // Unchecked edits leave the artwork's ratio in force.
                          Child<QCheckBox>(d, "checkboxKeepAspectRatio")->setChecked(false);
                          Child<QSpinBox>(d, "spinboxWidth")->setValue(100);
                          Child<QCheckBox>(d, "checkboxKeepAspectRatio")->setChecked(true);
                          Child<QSpinBox>(d, "spinboxHeight")->setValue(300);
                          EXPECT_EQ(Child<QSpinBox>(d, "spinboxWidth")->value(), 400);
                      }
                      ClickButton(d, QDialogButtonBox::Cancel);
                  });
    }
    dialog->SetValues(10, 10, 100);
    EXPECT_EQ(dialog->GetSafeBoundaryPercent(), 1000);
    EXPECT_TRUE(dialog->IsScaleFields());
}

TEST_F(MainWindowCommandsTest, AResizeMapsTheArtworkAreaOntoTheNewOneOnAnyThreadCount)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    ColorAucP const red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
    auto paint = [&] {
        window->SetupNewArtwork(800, 600, 0, 70);
        Image& image =
            *dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetLayerAt(0))->GetImage();
        FillBlock(image, 0, 0, 70, 20, red);     // outer top margin: cut off
        FillBlock(image, 0, 20, 70, 50, green);  // inner top-left margin: kept, halved in width
        FillBlock(image, 70, 70, 40, 40, blue);  // the artwork's top-left corner
        FillBlock(image, 829, 629, 40, 40, red); // its bottom-right corner
    };
    std::vector<std::vector<LayerBytes>> results;
    int const threads = omp_get_max_threads();
    for (int n : {1, std::max(2, threads)}) {
        paint();
        omp_set_num_threads(n);
        resize_artwork(&core.Painter(), 400, 600, 50, true, {});
        omp_set_num_threads(threads);
        results.push_back(AllLayers(core));
    }
    EXPECT_TRUE(results[0] == results[1]) << "bytes differ with the thread count";
    ExpectCanvas(core, 500, 700, 50);
    auto at = [&](int x, int y) { return LayerPixel(core, 0, x, y); };
    // The artwork corners land on the new artwork's corners, squeezed to half the width.
    EXPECT_EQ(at(52, 52), blue);
    EXPECT_EQ(at(67, 87), blue);
    EXPECT_EQ(at(448, 648), red);
    EXPECT_EQ(at(432, 632), red);
    EXPECT_EQ(at(250, 350).a, 0);
    // Left: the old margin halved to 35 pixels covers the inner 35 of the new 50.
    EXPECT_EQ(at(20, 10), green);
    EXPECT_EQ(at(47, 40), green);
    EXPECT_EQ(at(12, 10).a, 0);
    // Top: only the inner 50 of the old 70 rows remain; the red rows are cut off.
    EXPECT_EQ(at(30, 0), green);
    // The black layer below fills the new artwork area and the inner margin alike.
    EXPECT_EQ(LayerPixel(core, 1, 250, 350), (ColorAucP{0, 0, 0, 255}));
}

// The artwork's file name across the size commands: an image size keeps it (the title marks
// the change), a new artwork leaves the window untitled.
TEST_F(MainWindowCommandsTest, ImageSizeKeepsTheFileNameANewArtworkDropsIt)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const path = vz_test::ScratchDir() + "/Named.vpa";
    struct Case
    {
        char const* name;
        std::function<void()> command;
        QString file; // afterwards
        QString title;
        // The document's marks afterwards: nothing to lose for a new artwork; a resized one is
        // neither saved nor kept whole by its file.
        bool saved;
        bool keptWhole;
    };
    std::vector<Case> const cases = {
        {"image size", [&] { window->ResizeArtwork(1000, 750, 0); }, path, Title(1000, 750, "Named.vpa*"),
         false, false},
        {"new artwork", [&] { window->SetupNewArtwork(640, 480, 0, 0); }, QString(), Title(640, 480), true,
         true},
    };
    for (Case const& c : cases) {
        window->SetupNewArtwork(800, 600, 0, 0);
        window->SaveFile(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFileName() == path && core.Painter().IsSaved(); },
                                    WAIT_CAP_MS))
            << c.name;
        c.command();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return window->windowTitle() == c.title && Idle(core); }, WAIT_CAP_MS))
            << c.name << ": " << window->windowTitle().toStdString();
        EXPECT_EQ(window->GetFileName().toStdString(), c.file.toStdString()) << c.name;
        EXPECT_EQ(core.Painter().IsSaved(), c.saved) << c.name;
        EXPECT_EQ(core.Painter().IsSavedInArtworkFormat(), c.keptWhole) << c.name;
    }
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
}

TEST_F(MainWindowCommandsTest, ImageSizeOkWithoutChangesKeepsEveryByteAndEmptiesTheHistory)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    window->SetupNewArtwork(800, 600, 300, 70);
    PaintStroke(*window);
    ASSERT_GT(core.Painter().GetActions()->GetCount(), 0);
    std::vector<LayerBytes> const before = AllLayers(core);
    MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
    RunDialog([&] { window->ResizeArtwork(); }, [](QWidget* d) { ClickButton(d, QDialogButtonBox::Ok); });
    EXPECT_TRUE(AllLayers(core) == before);
    ExpectCanvas(core, 940, 740, 70);
    EXPECT_EQ(core.Painter().GetActions()->GetCount(), 0);
    EXPECT_FALSE(core.Painter().IsSaved());
    EXPECT_EQ(core.Painter().GetCanvas()->mResolution, 300.0f);
    Key(*window, Qt::Key_Z);
    EXPECT_TRUE(AllLayers(core) == before);

    // A real change: the next new artwork offers it.
    RunDialog([&] { window->ResizeArtwork(); },
              [](QWidget* d) {
                  Child<QSpinBox>(d, "spinboxWidth")->setValue(1000);
                  ClickButton(d, QDialogButtonBox::Ok);
              });
    ExpectCanvas(core, 1174, 924, 87);
    EXPECT_EQ(window->windowTitle(), Title(1000, 750));
    EXPECT_EQ(core.Painter().GetCanvas()->mResolution, 300.0f);
    RunDialog([&] { window->CreateNewArtwork(); },
              [](QWidget* d) {
                  EXPECT_EQ(Child<QSpinBox>(d, "spinboxWidth")->value(), 1000);
                  EXPECT_EQ(Child<QSpinBox>(d, "spinboxHeight")->value(), 750);
                  ClickButton(d, QDialogButtonBox::Cancel);
              });
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
}

// After a resize an editable layer's stroke is drawn again from its scaled path; an editable
// layer without points keeps its pixels, scaled as a bitmap layer's are.
TEST_F(MainWindowCommandsTest, AResizeRendersEditableStrokesAgainFromTheirScaledPaths)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    window->SetupNewArtwork(800, 600, 0, 70);
    LayerManager* layers = core.Painter().GetLayerManager();
    auto pattern = [](Image& image) {
        FillBlock(image, 60, 50, 300, 200, ColorAucP{90, 30, 10, 160});
        FillBlock(image, 500, 400, 120, 90, ColorAucP{0, 200, 0, 255});
    };
    int const bitmapId = layers->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0})->GetId();
    pattern(*dynamic_cast<LayerBitmap*>(layers->GetLayer(bitmapId))->GetImage());
    int const emptyId = layers->AddNewEditableLayer()->GetId();
    pattern(*dynamic_cast<LayerBitmap*>(layers->GetLayer(emptyId))->GetImage());
    LayerEditable* stroke = PaintEditableStroke(*window, core, 16);
    ASSERT_NE(stroke, nullptr);
    int const strokeId = stroke->GetId();
    std::vector<EditorPoint> const points = stroke->mpPath->mPoints;
    ASSERT_FALSE(points.empty());

    window->ResizeArtwork(1000, 750, 87);
    // The strokes are rendered again from a call queued by the resize: one queued after it
    // runs once that chain has begun, so idle after it means the chain's end.
    std::atomic<bool> queued{false};
    core.Painter().AddFixedEvent([&queued] { queued = true; }, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queued && Idle(core); }, WAIT_CAP_MS));
    ExpectCanvas(core, 1174, 924, 87);
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
    auto* resized = dynamic_cast<LayerEditable*>(layers->GetLayer(strokeId));
    ASSERT_NE(resized, nullptr);
    EXPECT_FALSE(resized->mNeedsRerender);
    // The path was scaled with the artwork area: 1.25 times on both axes.
    ASSERT_EQ(resized->mpPath->mPoints.size(), points.size());
    for (std::size_t i = 0; i < points.size(); i += std::max<std::size_t>(1, points.size() / 5)) {
        EXPECT_NEAR(resized->mpPath->mPoints[i].x, (points[i].x - 70) * 1.25f + 87, 0.5f) << i;
        EXPECT_NEAR(resized->mpPath->mPoints[i].y, (points[i].y - 70) * 1.25f + 87, 0.5f) << i;
    }
    std::vector<ColorAucP> const afterResize = Pixels(resized);
    EXPECT_TRUE(FreshRender(core, resized) == afterResize) << "the stroke as a render of its scaled path";
    // No points: only scaled, the very bytes of a bitmap layer with the same pixels.
    auto* empty = dynamic_cast<LayerEditable*>(layers->GetLayer(emptyId));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetImage()->GetWidth(), 1174);
    EXPECT_TRUE(Pixels(empty) == Pixels(layers->GetLayer(bitmapId)));
}

// Image Size stops a running re-render while its dialog is open; Cancel has it drawn again,
// so that the stroke does not stay half drawn.
TEST_F(MainWindowCommandsTest, ImageSizeCancelledDuringARenderLeavesTheStrokeFullyDrawn)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
    // A long stroke: its render lasts long enough to be under way when the dialog opens.
    LayerEditable* layer = PaintEditableStroke(*window, core, 160);
    ASSERT_NE(layer, nullptr);
    std::vector<ColorAucP> const full = FreshRender(core, layer);
    ASSERT_TRUE(std::any_of(full.begin(), full.end(), [](ColorAucP const& p) { return p.a != 0; }));

    layer->GetImage()->Fill(ColorAucP{0, 0, 0, 0});
    ASSERT_TRUE(RequestRender(core, layer));
    bool stoppedPartWay = false;
    RunDialog([&] { window->ResizeArtwork(); },
              [&](QWidget* d) {
                  // The dialog's opening stopped the render.
                  stoppedPartWay =
                      !core.Painter().GetStrokeRepaintThreadBase()->IsRunning() && !(Pixels(layer) == full);
                  ClickButton(d, QDialogButtonBox::Cancel);
              });
    // The stopped render starts again after the dialog: idle before that says nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(core) && Pixels(layer) == full; }, WAIT_CAP_MS));
    if (!stoppedPartWay)
        std::cout << "the render ended before the dialog opened" << std::endl;
    EXPECT_TRUE(Pixels(layer) == full) << "the stroke fully drawn";
    ExpectCanvas(core, 940, 740, 70);
}

namespace {

// What the screen shows at a rectangle now, as the window system has it: no event is processed
// first, so that a window the toolkit has not drawn yet shows what lies on the screen there.
QImage ScreenAt(QRect const& rect)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The share of the picture's pixels that the screen shows at the rectangle, those in skip (a
// part of the picture that moves by itself) left out.
double ScreenMatch(QRect const& rect, QImage const& picture, QRect const& skip = QRect())
{
    QImage const screen = ScreenAt(rect);
    QImage const own = picture.convertToFormat(QImage::Format_RGB32);
    if (screen.size() != own.size() || own.isNull())
        return 0.0;
    long same = 0, compared = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            if (skip.contains(x, y))
                continue;
            ++compared;
            same += screen.pixel(x, y) == own.pixel(x, y) ? 1 : 0;
        }
    return compared ? static_cast<double>(same) / compared : 0.0;
}

QRect OnScreen(QWidget const* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

bool BusyCursor()
{
    return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

bool CheckerboardPixel(QRgb pixel)
{
    return pixel == qRgb(102, 102, 102) || pixel == qRgb(153, 153, 153);
}

// How a frame of the canvas (a screen picture of the canvas widget) shows the canvas of that
// size under the view's scale and offset. Whole, it holds no checkerboard (no layer is
// missing from the composite) and none of the view's background inside the canvas, and the
// background right around it (the frame is at that zoom).
struct CanvasFrame
{
    double checkerInside;
    double backgroundInside;
    double backgroundAround;
};

CanvasFrame LookAtCanvasFrame(QImage const& frame, Viewport const& view, QSize const& canvas)
{
    float const scale = view.mScale;
    QRect const shown(static_cast<int>(view.mOffset.x * scale), static_cast<int>(view.mOffset.y * scale),
                      static_cast<int>(canvas.width() * scale), static_cast<int>(canvas.height() * scale));
    ColorAucP const b = view.GetBackgroundColor();
    QRgb const background = qRgb(b.r, b.g, b.b);
    long inside = 0, insideChecker = 0, insideBackground = 0, around = 0, aroundBackground = 0;
    QRect const inner = shown.adjusted(4, 4, -4, -4);
    for (int y = inner.top(); y <= inner.bottom(); y += 3)
        for (int x = inner.left(); x <= inner.right(); x += 3)
            if (frame.rect().contains(x, y)) {
                ++inside;
                insideChecker += CheckerboardPixel(frame.pixel(x, y)) ? 1 : 0;
                insideBackground += frame.pixel(x, y) == background ? 1 : 0;
            }
    QRect const ring = shown.adjusted(-4, -4, 4, 4);
    auto sample = [&](int x, int y) {
        if (!frame.rect().contains(x, y))
            return;
        ++around;
        aroundBackground += frame.pixel(x, y) == background ? 1 : 0;
    };
    for (int x = ring.left(); x <= ring.right(); x += 2) {
        sample(x, ring.top());
        sample(x, ring.bottom());
    }
    for (int y = ring.top(); y <= ring.bottom(); y += 2) {
        sample(ring.left(), y);
        sample(ring.right(), y);
    }
    auto share = [](long part, long whole) { return whole ? double(part) / whole : -1.0; };
    return {share(insideChecker, inside), share(insideBackground, inside), share(aroundBackground, around)};
}

// The window's processing box, looked at on the screen whenever the work tells it something
// while it is up: the box's own picture (its label, bar and frame) must be what the screen
// shows there, the work running on.
class WatchingUi : public ProcessingUi
{
public:
    WatchingUi(ProcessingUi* inner, DialogProcessing* box)
        : mpInner(inner)
        , mpBox(box)
    {}

    void Start(QString const& text) override
    {
        mTexts.push_back(text);
        if (mOnStart)
            mOnStart();
        mpInner->Start(text);
    }
    void Open(QString const& text) override
    {
        mTexts.push_back(text);
        if (mOnOpen)
            mOnOpen();
        mpInner->Open(text);
        Look("open");
    }
    void SetMaximum(int maximum) override
    {
        mMaximums.push_back(maximum);
        mpInner->SetMaximum(maximum);
    }
    void IncreaseValue(int step) override
    {
        // The step shows at the next paint; what was drawn before must be on the screen.
        Look("progress");
        mIncreased += step;
        mpInner->IncreaseValue(step);
        if (mOnProgress)
            mOnProgress();
    }
    void SetOnCancel(std::function<void()> onCancel) override
    {
        mCancelOffered = mCancelOffered || static_cast<bool>(onCancel);
        mpInner->SetOnCancel(std::move(onCancel));
    }
    void close() override
    {
        if (mpBox->isVisible())
            mBusyAtClose.push_back(BusyCursor());
        mpInner->close();
    }

    // Whether the box is drawn where it stands now; a record of each look while it was up.
    void Look(char const* when)
    {
        if (!mpBox->isVisible())
            return;
        double const match = ScreenMatch(OnScreen(mpBox), mpBox->grab().toImage());
        auto* cancel = mpBox->findChild<QPushButton*>("cancelButton");
        mLooks.push_back(
            {when, mTexts.empty() ? QString() : mTexts.back(), match, cancel && cancel->isVisible()});
        if (!mTexts.empty() && mShots.insert(mTexts.back()).second)
            vz_test::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0),
                                    "image_size_box_" + QString::number(mShots.size()));
    }

    struct Look_
    {
        char const* when;
        QString text;
        double match;
        bool cancelShown;
    };
    ProcessingUi* mpInner;
    DialogProcessing* mpBox;
    std::vector<QString> mTexts;
    std::vector<Look_> mLooks;
    std::set<QString> mShots;
    std::function<void()> mOnOpen;
    std::function<void()> mOnStart;
    std::function<void()> mOnProgress;
    std::vector<int> mMaximums;
    int mIncreased = 0;
    // Whether the box was ever offered a Cancel.
    bool mCancelOffered = false;
    // At each close of the box while it was up: whether the cursor was the busy one.
    std::vector<bool> mBusyAtClose;
};

} // namespace

// Image Size with vector layers as a person sees it: from the click on, a busy cursor; the
// dialog gone from the screen before the work starts; the window drawn while the layers are
// scaled; the progress box drawn (its text and bar, never black) whenever the work reports,
// through the scaling, the set-up of the canvas and the render of the strokes.
TEST_F(MainWindowCommandsTest, ImageSizeWithVectorLayersShowsABusyCursorAndADrawnBox)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    for (int i = 0; i < 6; ++i)
        ASSERT_NE(PaintEditableStroke(*window, core, 24), nullptr) << i;
    MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
    DialogProcessing* box = window->GetGLWidget()->GetDialogProcessing();
    WatchingUi ui(core.GetProcessingUi(), box);
    core.SetProcessingUi(&ui);
    ScopedGuard restore([&core, &ui] { core.SetProcessingUi(ui.mpInner); });

    QRect dialogRect;
    QImage dialogPicture;
    QWidget* dialog = nullptr;
    // The dialog's remains: the share of its picture the screen still shows at its place.
    std::vector<double> remains;
    std::vector<bool> busy;
    auto look = [&] {
        remains.push_back(ScreenMatch(dialogRect, dialogPicture));
        busy.push_back(BusyCursor());
    };
    bool hiddenAtStart = false;
    ui.mOnOpen = [&] {
        hiddenAtStart = dialog && !dialog->isVisible();
        look();
    };
    ui.mOnProgress = [&] {
        if (!core.Rerender().IsRepaintingAllEditableLayers())
            look();
    };
    // The set-up of the resized canvas blocks the window's thread: what shows meanwhile is
    // what was drawn before it.
    bool setUpLooked = false;
    g_artwork_failure_hook = [&](char const* step, int) {
        if (std::string(step) != "canvas" || setUpLooked)
            return;
        setUpLooked = true;
        look();
        ui.Look("set-up");
        vz_test::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0), "image_size_set_up");
    };
    // Between the scaling's box and the render's, the frame on the screen.
    QImage between;
    bool busyBetween = false;
    GLWidget* canvas = window->GetGLWidget();
    ui.mOnStart = [&] {
        if (!between.isNull())
            return;
        busyBetween = BusyCursor();
        between = ScreenAt(OnScreen(canvas));
        vz_test::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0), "image_size_between_boxes");
    };
    RunDialog([&] { window->ResizeArtwork(); },
              [&](QWidget* d) {
                  dialog = d;
                  Child<QSpinBox>(d, "spinboxWidth")->setValue(3200);
                  dialogRect = OnScreen(d);
                  dialogPicture = d->grab().toImage();
                  ClickButton(d, QDialogButtonBox::Ok);
              });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return window->windowTitle() == Title(3200, 2400) && Idle(core) &&
                   !core.Rerender().IsRepaintingAllEditableLayers();
        },
        WAIT_CAP_MS));
    g_artwork_failure_hook = nullptr;
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();

    // The scaling and the render each had their box.
    ASSERT_EQ(ui.mTexts.size(), 2u);
    EXPECT_EQ(ui.mTexts[0], "Resizing the artwork...");
    EXPECT_EQ(ui.mTexts[1], "Rendering vector layers...");
    EXPECT_TRUE(hiddenAtStart) << "the Image Size dialog was up when the work began";
    EXPECT_TRUE(setUpLooked);
    // At the start, at every layer scaled and at the set-up: busy, the dialog gone.
    ASSERT_GE(remains.size(), 3u);
    for (std::size_t i = 0; i < remains.size(); ++i) {
        EXPECT_LT(remains[i], 0.5) << "the dialog still on the screen, look " << i;
        EXPECT_TRUE(busy[i]) << "not the busy cursor, look " << i;
    }
    int rendering = 0;
    for (auto const& l : ui.mLooks) {
        rendering += l.text == "Rendering vector layers..." ? 1 : 0;
        // The bar may have moved since it was drawn; the rest is the box as it paints itself.
        EXPECT_GT(l.match, 0.85) << l.when << " " << l.text.toStdString() << ": the box not drawn";
        EXPECT_FALSE(l.cancelShown) << l.when << ": a Cancel that cannot stop the job";
    }
    EXPECT_FALSE(ui.mCancelOffered);
    EXPECT_GE(ui.mLooks.size(), 6u);
    EXPECT_GE(rendering, 1) << "the render's box was never looked at while it was up";

    // Busy until the new canvas was set up and composited: the scaling's box closed busy, and
    // the frame shown before the render's box was the whole resized artwork at the view's new
    // zoom, the checkerboard only around it. The field shows that zoom.
    ASSERT_FALSE(ui.mBusyAtClose.empty());
    EXPECT_TRUE(ui.mBusyAtClose.front()) << "the busy cursor gone before the resize's box closed";
    EXPECT_TRUE(busyBetween) << "the busy cursor gone between the boxes";
    ASSERT_FALSE(between.isNull());
    Canvas* resized = core.Painter().GetCanvas();
    Viewport* viewport = core.Painter().GetViewport();
    CanvasFrame const frame =
        LookAtCanvasFrame(between, *viewport, QSize(resized->GetWidth(), resized->GetHeight()));
    EXPECT_GE(frame.checkerInside, 0.0);
    EXPECT_LT(frame.checkerInside, 0.01) << "a half-built canvas between the boxes";
    EXPECT_LT(frame.backgroundInside, 0.01) << "the canvas between the boxes not where the view shows it";
    EXPECT_GT(frame.backgroundAround, 0.9) << "the frame between the boxes was not at the new zoom";
    EXPECT_LT(viewport->mScale, 0.5f);
    EXPECT_EQ(ZoomField(*window), ViewZoom(core));
}

// Image Size of a small picture under a window manager, as a person meets it: the work goes on
// as soon as its box is on the screen. The window manager exposes the box twice as it maps it;
// the second expose only puts the painted box back, and the wait, counting paints, took the box
// for undrawn and went on only when its cap ran out (15 s).
TEST_F(MainWindowCommandsTest, ImageSizeUnderAWindowManagerGoesOnOnceItsBoxIsDrawn)
{
    vz_test::WindowManager manager(vz_test::ScratchDir() + "/window_manager");
    ASSERT_TRUE(manager.Started());
    auto window = Start();
    // Taken over: the window manager's frame is around it. Asked of the platform window: a window
    // already up when the manager starts is framed where it stands, and the widget, moved by
    // nobody, never hears of its frame.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window->windowHandle()->frameMargins().isNull(); }, WAIT_CAP_MS))
        << "no window manager took the window";
    CanvasCore& core = Core(*window);
    window->SetupNewArtwork(400, 300, 0, 0);
    ASSERT_TRUE(Settle(core));
    MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
    DialogProcessing* box = window->GetGLWidget()->GetDialogProcessing();
    // At the end of each wait for the box: whether it was drawn, and how much of its picture
    // the screen shows.
    std::vector<bool> drawn;
    std::vector<double> shown;
    g_processing_drawn_hook = [&](bool isDrawn) {
        drawn.push_back(isDrawn);
        shown.push_back(ScreenMatch(OnScreen(box), box->grab().toImage()));
        vz_test::Screenshot("image_size_box_under_a_window_manager");
    };
    ScopedGuard unhook([] { g_processing_drawn_hook = nullptr; });

    // Edit > Image Size..., clicked in the menu bar; the width typed, Ok clicked.
    QMenuBar* bar = window->GetMenuBar();
    QMenu* edit = nullptr;
    QAction* imageSize = nullptr;
    for (QAction* title : bar->actions())
        for (QAction* item : title->menu() ? title->menu()->actions() : QList<QAction*>())
            if (item->text() == "Imag&e Size...") {
                edit = title->menu();
                imageSize = item;
            }
    ASSERT_NE(imageSize, nullptr);
    RunDialog(
        [&] {
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                              bar->actionGeometry(edit->menuAction()).center());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(edit, WAIT_CAP_MS)) << "the Edit menu never showed";
            QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, edit->actionGeometry(imageSize).center());
        },
        [&](QWidget* d) {
            auto* width = Child<QSpinBox>(d, "spinboxWidth");
            width->selectAll();
            QTest::keyClicks(width, "600");
            ClickButton(d, QDialogButtonBox::Ok);
        });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->windowTitle() == Title(600, 450) && Idle(core); }, WAIT_CAP_MS))
        << window->windowTitle().toStdString();
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
    // The resize's box, once: drawn on the screen when its wait ended, not left by its cap.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_TRUE(drawn[0]) << "the wait for the box ran to its cap";
    EXPECT_GT(shown[0], 0.85) << "the box not on the screen as its wait ended";
}

// File > New of a large artwork on a black background as a person makes it: the set-up runs
// under the busy cursor, which goes with it, and the window then shows the black artwork.
TEST_F(MainWindowCommandsTest, ANewArtworkIsMadeUnderTheBusyCursor)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    int setUps = 0;
    bool busyAtSetUp = false;
    g_artwork_failure_hook = [&](char const* step, int) {
        if (std::string(step) != "setup")
            return;
        ++setUps;
        busyAtSetUp = BusyCursor();
    };
    RunDialog([&] { window->CreateNewArtwork(); },
              [&](QWidget* d) {
                  Child<QSpinBox>(d, "spinboxWidth")->setValue(4000);
                  Child<QSpinBox>(d, "spinboxHeight")->setValue(3000);
                  ClickButton(d, QDialogButtonBox::Ok);
              });
    g_artwork_failure_hook = nullptr;
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
    EXPECT_EQ(setUps, 1);
    EXPECT_TRUE(busyAtSetUp) << "not the busy cursor during the set-up";
    EXPECT_FALSE(BusyCursor()) << "the busy cursor outlived the set-up";
    ExpectCanvas(core, 4700, 3700, 350);
    EXPECT_EQ(LayerPixel(core, 1, 2350, 1850), (ColorAucP{0, 0, 0, 255}));
    EXPECT_EQ(window->windowTitle(), Title(4000, 3000));
    ASSERT_TRUE(Settle(core));
    Wait(300);
    vz_test::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0), "new_artwork_4000_black");
}

TEST_F(MainWindowCommandsTest, AFailedResizeLosesNothing)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const reverting =
        "Could not allocate enough memory for a new canvas (%1 x %2 pixels), reverting to "
        "previous size (800 x 600 pixels, 940 x 740 with the safe boundary).";
    QString const copy = AutoSaver::GetInstance()->GetFileName();
    struct Case
    {
        char const* name;
        int width, height, margin;
        std::function<void()> arm;
        bool refused; // before anything changed: the history and the earlier copy stay
        int extraLayers = 0;
    };
    // 19000 × 19000 fits one image, scaled copies included; enough layers of it exceed what
    // this machine can give.
    int budgetLayers = 3;
    while (budgetLayers < 64 &&
           artwork_bytes_needed(19000, 19000, 0, budgetLayers) <= memory_budget::available_bytes())
        ++budgetLayers;
    std::vector<Case> cases = {
        {"past a QImage at 40000", 40000, 40000, 4000, {}, true},
        {"past a QImage", 99999, 99999, 999990, {}, true},
        {"lowered budget", 1000, 800, 90, [] { memory_budget::set_budget_for_tests(1 << 20); }, true},
        {"canvas set-up", 1000, 800, 90,
         [] {
             // Once, after the layers were swapped in: the return to the old size works.
             g_artwork_failure_hook = [fired = std::make_shared<bool>(false)](char const* s, int) {
                 if (std::string(s) == "canvas" && !*fired) {
                     *fired = true;
                     throw std::bad_alloc();
                 }
             };
         },
         false},
    };
    if (budgetLayers < 64)
        cases.push_back({"real budget", 19000, 19000, 0, {}, true, budgetLayers - 3});
    else
        std::cout << "no size under the image cap exceeds this machine's memory" << std::endl;
    for (int layer = 0; layer < 3; ++layer)
        cases.push_back({"prepare", 1000, 800, 90,
                         [layer] {
                             g_artwork_failure_hook = [layer](char const* s, int i) {
                                 if (std::string(s) == "prepare" && i == layer)
                                     throw std::bad_alloc();
                             };
                         },
                         false});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        window->SetupNewArtwork(800, 600, 0, 70);
        for (int i = 0; i < c.extraLayers; ++i)
            core.Painter().GetLayerManager()->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        core.Painter().GetLayerManager()->AddNewBitmapLayer(ColorAuc{10, 200, 30, 128});
        PaintStroke(*window);
        int const history = core.Painter().GetActions()->GetCount();
        ASSERT_GT(history, 0);
        AutoSaver::GetInstance()->Save();
        auto const copyBefore = vz_files_test::ReadZip(copy);
        QString const title = window->windowTitle();
        bool const saved = core.Painter().IsSaved();
        std::vector<LayerBytes> const before = AllLayers(core);
        ASSERT_EQ(before.size(), 3u + c.extraLayers);
        mMessages.clear();
        if (c.arm)
            c.arm();
        long const peakBefore = PeakRssKb();
        window->ResizeArtwork(c.width, c.height, c.margin);
        long const peakGrowth = PeakRssKb() - peakBefore;
        g_artwork_failure_hook = nullptr;
        memory_budget::set_budget_for_tests(-1);
        EXPECT_TRUE(AllLayers(core) == before);
        ExpectCanvas(core, 940, 740, 70);
        ASSERT_EQ(mMessages.size(), 1);
        EXPECT_EQ(mMessages[0], reverting.arg(c.width).arg(c.height));
        // Refused, the earlier copy stays; otherwise the copy taken before the resize holds
        // the same artwork, and no recovery wrote another.
        EXPECT_TRUE(vz_files_test::ReadZip(copy) == copyBefore);
        if (c.refused) {
            EXPECT_EQ(core.Painter().GetActions()->GetCount(), history);
            EXPECT_EQ(window->windowTitle(), title);
            EXPECT_EQ(core.Painter().IsSaved(), saved);
            // Refused before any buffer was made: the peak barely moves.
            EXPECT_LT(peakGrowth, 64 * 1024) << "kB";
        } else {
            EXPECT_EQ(core.Painter().GetActions()->GetCount(), 0);
        }
    }
}

TEST_F(MainWindowCommandsTest, AResizeWhoseOldSizeFailsTooFallsBackOrEndsTheProgram)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    // Every set-up of the canvas fails but the default size's.
    g_artwork_failure_hook = [&core](char const* s, int) {
        if (std::string(s) == "canvas" && core.Painter().GetCanvas()->GetWidth() != 800)
            throw std::bad_alloc();
    };
    window->ResizeArtwork(1000, 800, 90);
    ExpectCanvas(core, 800, 600, 0);
    EXPECT_EQ(core.Painter().GetLayerManager()->GetLayerCount(), 2);
    EXPECT_EQ(LayerPixel(core, 1, 400, 300), (ColorAucP{0, 0, 0, 255}));
    ASSERT_EQ(mMessages.size(), 1);
    EXPECT_EQ(mMessages[0],
              "Could not allocate enough memory for a new canvas (1000 x 800 pixels), changing to "
              "default settings.");

    g_artwork_failure_hook = [](char const* s, int) {
        if (std::string(s) == "canvas")
            throw std::bad_alloc();
    };
    std::string what;
    try {
        window->ResizeArtwork(1000, 800, 90);
    } catch (critical_error const& e) {
        what = e.what();
    }
    EXPECT_EQ(what,
              "Could not allocate enough memory for a new canvas.\n\nTry to close other applications and run "
              "Vantu Zezuver again.");
}

namespace {

// Runs xclip on the clipboard asynchronously, the event loop spinning: the program reads
// our clipboard only while our loop answers it. Returns what it printed.
QByteArray Xclip(QStringList const& arguments, QByteArray const& input = QByteArray())
{
    QProcess process;
    process.start("xclip", QStringList{"-selection", "clipboard"} + arguments);
    if (!process.waitForStarted(10000))
        return "no xclip";
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, WAIT_CAP_MS));
    return process.readAllStandardOutput();
}

// The artwork area of an image, as bytes.
std::vector<ColorAucP> ArtworkArea(Image const& image, int margin)
{
    std::vector<ColorAucP> area;
    for (int y = margin; y < image.GetHeight() - margin; ++y)
        for (int x = margin; x < image.GetWidth() - margin; ++x)
            area.push_back(image.GetPixels()[x + y * image.GetWidth()]);
    return area;
}

std::vector<ColorAucP> PictureBytes(QImage const& picture)
{
    Image image(picture.width(), picture.height());
    artwork_format::argb32_to_image(picture, &image);
    return ArtworkArea(image, 0);
}

// A new 800 × 600 artwork (margin 70) whose top layer is hidden and holds semi-transparent
// strokes of several alphas, margin included.
LayerBitmap* PaintHiddenLayer(MainWindow& window, CanvasCore& core)
{
    window.SetupNewArtwork(800, 600, 0, 70);
    auto* layer = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetLayerAt(0));
    Image& image = *layer->GetImage();
    for (int i = 0; i < 12; ++i) {
        auto const a = static_cast<unsigned char>(20 * i + 15);
        ColorAucP const c{static_cast<unsigned char>(a * 3 / 4), static_cast<unsigned char>(a / 3),
                          static_cast<unsigned char>(a / 7), a};
        FillBlock(image, 40 + 70 * i, 30 + 50 * i, 60, 45, c);
    }
    layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(false);
    return layer;
}

} // namespace

TEST_F(MainWindowCommandsTest, CopyPutsTheLayerOnTheClipboardForOtherProgramsAndPasteGivesItBack)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    LayerBitmap* layer = PaintHiddenLayer(*window, core);
    layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.0f);
    Wait();
    std::vector<ColorAucP> const source = ArtworkArea(*layer->GetImage(), 70);
    Key(*window, Qt::Key_C);
    for (char const* target : {"image/png", "PNG"}) {
        SCOPED_TRACE(target);
        QImage const read = QImage::fromData(Xclip({"-o", "-t", target}));
        ASSERT_EQ(read.size(), QSize(800, 600));
        EXPECT_TRUE(PictureBytes(read) == source);
    }
    int const history = core.Painter().GetActions()->GetCount();
    int const layers = core.Painter().GetLayerManager()->GetLayerCount();
    Key(*window, Qt::Key_V);
    ASSERT_TRUE(QTest::qWaitFor([&] { return core.Painter().GetScalableImage() != nullptr; }, WAIT_CAP_MS));
    vz_test::Screenshot("paste_being_placed");
    core.Placing().PlaceScalableImage();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return core.Painter().GetLayerManager()->GetLayerCount() == layers + 1; }, WAIT_CAP_MS));
    auto* pasted = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetCurrentLayer());
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->mName, "clipboard");
    EXPECT_TRUE(ArtworkArea(*pasted->GetImage(), 70) == source);
    // One step: Ctrl+Z takes the pasted layer away whole, Ctrl+Shift+Z brings it back.
    EXPECT_EQ(core.Painter().GetActions()->GetCount(), history + 1);
    int const pastedId = pasted->GetId();
    Key(*window, Qt::Key_Z);
    ASSERT_TRUE(QTest::qWaitFor([&] { return core.Painter().GetLayerManager()->GetLayerCount() == layers; },
                                WAIT_CAP_MS));
    EXPECT_EQ(core.Painter().GetLayerManager()->GetLayer(pastedId), nullptr);
    Key(*window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return core.Painter().GetLayerManager()->GetLayerCount() == layers + 1; }, WAIT_CAP_MS));
    auto* back = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetLayer(pastedId));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(ArtworkArea(*back->GetImage(), 70) == source);
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
}

TEST_F(MainWindowCommandsTest, PasteTakesOtherProgramsPicturesAndIgnoresTheRest)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QImage alpha(64, 48, QImage::Format_ARGB32);
    alpha.fill(qRgba(200, 100, 50, 90));
    QImage palette = QImage(32, 32, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(0, 0, 255), qRgb(255, 255, 0)});
    palette.fill(1);
    auto png = [](QImage const& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    struct Case
    {
        char const* name;
        QStringList arguments;
        QByteArray input;
        QSize placed; // invalid: nothing placed
    };
    std::vector<Case> const cases = {
        {"alpha", {"-i", "-t", "image/png"}, png(alpha), QSize(64, 48)},
        {"palette", {"-i", "-t", "image/png"}, png(palette), QSize(32, 32)},
        {"text", {"-i", "-t", "UTF8_STRING"}, "hello", QSize()},
        {"garbage", {"-i", "-t", "image/png"}, "\x89PNG garbage", QSize()},
        {"empty", {"-i", "-t", "image/png"}, "", QSize()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        core.Placing().CancelScalableImage();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return core.Painter().GetScalableImage() == nullptr; }, WAIT_CAP_MS));
        vz_files_test::WriteSeed("fuzz_pasted_picture", QString(c.name) + ".bin", c.input);
        Xclip(c.arguments, c.input);
        // xclip keeps serving the selection from a child process.
        ASSERT_TRUE(
            QTest::qWaitFor([] { return QApplication::clipboard()->mimeData() != nullptr; }, WAIT_CAP_MS));
        Wait(300);
        Key(*window, Qt::Key_V);
        Wait(300);
        if (!c.placed.isValid()) {
            EXPECT_EQ(core.Painter().GetScalableImage(), nullptr);
            continue;
        }
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return core.Painter().GetScalableImage() != nullptr; }, WAIT_CAP_MS));
        QImage const expected =
            QImage::fromData(c.input).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(core.Painter().GetScalableImage()->GetScaledImage().size(), c.placed);
        EXPECT_EQ(core.Painter().GetScalableImage()->GetScaledImage(), expected);
    }
    core.Placing().CancelScalableImage();
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
}

TEST_F(MainWindowCommandsTest, ExportsWriteTheArtworkAreaAndNeverAHalfFile)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    LayerBitmap* layer = PaintHiddenLayer(*window, core);
    Wait();
    std::vector<ColorAucP> const layerArea = ArtworkArea(*layer->GetImage(), 70);
    QString const folder = vz_test::ScratchDir() + "/exports";
    QDir().mkpath(folder);
    auto run = [&](QFileDialog* dialog, QString const& name) {
        dialog->selectFile(name);
        emit dialog->accepted();
        // The export runs in the canvas loop's next pass, its box after that pass.
        EXPECT_TRUE(Settle(core));
    };
    struct Case
    {
        char const* name;
        bool layer;
        QString file;
        QByteArray format;
    };
    for (Case const& c :
         {Case{"canvas png", false, "Canvas.png", "png"}, Case{"canvas jpeg", false, "Canvas.jpg", "jpeg"},
          Case{"layer bmp", true, "Layer.bmp", "bmp"}, Case{"layer tiff", true, "Layer.tif", "tiff"}}) {
        SCOPED_TRACE(c.name);
        QString const path = folder + "/" + c.file;
        run(c.layer ? window->GetExportLayerFileDialog() : window->GetExportCanvasFileDialog(), path);
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), c.format);
        QImage const written = reader.read();
        ASSERT_EQ(written.size(), QSize(800, 600));
        if (c.layer && c.format == "tiff") {
            // A hidden layer exports its own pixels, rounded back to the very bytes.
            EXPECT_TRUE(PictureBytes(written.convertToFormat(QImage::Format_ARGB32)) == layerArea);
        }
        EXPECT_EQ(QSettings().value("open_save_file_path").toString(), folder);
    }
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();

    // Failures leave the previous file whole and say why.
    QString const previous = folder + "/Previous.png";
    QFile::copy(folder + "/Canvas.png", previous);
    QByteArray const previousBytes = ReadAll(previous);
    QString const unknown = folder + "/Canvas.xyz";
    run(window->GetExportCanvasFileDialog(), unknown);
    EXPECT_FALSE(QFile::exists(unknown));
    QFile blocker(folder + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    run(window->GetExportCanvasFileDialog(), folder + "/blocker/Canvas.png");
    ASSERT_EQ(mMessages.size(), 2);
    for (QString const& message : mMessages)
        EXPECT_TRUE(message.startsWith("Unable to export image to the file '")) << message.toStdString();
    EXPECT_EQ(ReadAll(previous), previousBytes);

    // No current layer: the message, no file, the folder remembered all the same.
    mMessages.clear();
    QString const other = vz_test::ScratchDir() + "/exports_other";
    QDir().mkpath(other);
    core.Painter().GetLayerManager()->Clear();
    run(window->GetExportLayerFileDialog(), other + "/None.png");
    EXPECT_FALSE(QFile::exists(other + "/None.png"));
    ASSERT_EQ(mMessages.size(), 1);
    EXPECT_EQ(mMessages[0],
              QString("Unable to export image to the file '%1'.\n\nError: The selected layer can not be "
                      "exported.")
                  .arg(other + "/None.png"));
    EXPECT_EQ(QSettings().value("open_save_file_path").toString(), other);
}

namespace {

// A drag entering the canvas and, when accepted, dropped there, as the window system
// delivers them: to the widget under the pointer, the toolkit walking them up to the window.
bool Drop(MainWindow& window, QMimeData* data)
{
    GLWidget* canvas = window.GetGLWidget();
    QPoint const at = canvas->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &drop);
    // An open or placing runs after a pass of the canvas loop and tells its messages after the
    // next: two settled passes see both, however slow the machine.
    EXPECT_TRUE(Settle(canvas->GetCore()));
    EXPECT_TRUE(Settle(canvas->GetCore()));
    return true;
}

QMimeData* Files(QStringList const& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (QString const& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

QByteArray Png(QImage const& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST_F(MainWindowCommandsTest, DroppedFilesOpenOrArePlaced)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const folder = vz_test::ScratchDir() + "/drops";
    QDir().mkpath(folder);
    // Files of every kind, written by the program itself where it writes them.
    window->SetupNewArtwork(640, 480, 0, 20);
    dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetLayerAt(0))
        ->GetImage()
        ->Fill(ColorAucP{0, 90, 0, 128});
    std::vector<LayerBytes> const saved = AllLayers(core);
    window->SaveFile(folder + "/Scene.vpa");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFileName() == folder + "/Scene.vpa"; }, WAIT_CAP_MS));
    QFile::copy(folder + "/Scene.vpa", folder + "/Upper.VPA");
    window->SetupNewArtwork(500, 400, 0, 0);
    window->SaveFile(folder + "/Flat.psd");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFileName() == folder + "/Flat.psd"; }, WAIT_CAP_MS));
    QImage picture(90, 70, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 200, 30, 255));
    picture.save(folder + "/Picture.png");
    picture.save(folder + "/Picture.jpg");
    ASSERT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();

    struct Case
    {
        char const* name;
        std::function<QMimeData*()> data;
        bool entered;
        QSize canvas; // opened: the new canvas; invalid: unchanged
        QSize placed; // the picture being placed; invalid: none
        int messages;
    };
    QSize const none;
    std::vector<Case> const cases = {
        {"artwork", [&] { return Files({folder + "/Scene.vpa"}); }, true, QSize(680, 520), none, 0},
        {"artwork in capitals", [&] { return Files({folder + "/Upper.VPA"}); }, true, QSize(680, 520), none,
         0},
        {"psd", [&] { return Files({folder + "/Flat.psd"}); }, true, QSize(500, 400), none, 0},
        {"png", [&] { return Files({folder + "/Picture.png"}); }, true, none, QSize(90, 70), 0},
        {"jpeg", [&] { return Files({folder + "/Picture.jpg"}); }, true, none, QSize(90, 70), 0},
        {"two files: the first",
         [&] {
             return Files({folder + "/Picture.png", folder + "/Scene.vpa"});
         },
         true, none, QSize(90, 70), 0},
        {"missing artwork", [&] { return Files({folder + "/Missing.vpa"}); }, true, none, none, 1},
        {"text only",
         [] {
             auto* d = new QMimeData;
             d->setText("hello");
             return d;
         },
         false, none, none, 0},
        {"html only",
         [] {
             auto* d = new QMimeData;
             d->setHtml("<img src=\"http://127.0.0.1:9/a.png\">");
             return d;
         },
         false, none, none, 0},
        {"image data",
         [&] {
             auto* d = new QMimeData;
             d->setImageData(picture);
             return d;
         },
         true, none, QSize(90, 70), 0},
        {"corrupt image data",
         [] {
             auto* d = new QMimeData;
             d->setData("application/x-qt-image", "\x89PNG not really");
             return d;
         },
         true, none, none, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        core.Placing().CancelScalableImage();
        window->SetupNewArtwork(300, 200, 0, 0);
        PaintStroke(*window);
        int const history = core.Painter().GetActions()->GetCount();
        // Pristine or not: the open asks, and No lets it go on.
        int asked = 0;
        MainWindow::sAskHook = [&asked](QString const&) {
            ++asked;
            return int(DialogQuestion::No);
        };
        mMessages.clear();
        std::unique_ptr<QMimeData> data(c.data());
        EXPECT_EQ(Drop(*window, data.get()), c.entered);
        EXPECT_TRUE(QTest::qWaitFor([&] { return mMessages.size() >= c.messages; }, WAIT_CAP_MS));
        if (c.placed.isValid()) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return core.Painter().GetScalableImage() != nullptr; }, WAIT_CAP_MS));
            EXPECT_EQ(core.Painter().GetScalableImage()->GetScaledImage().size(), c.placed);
        } else {
            EXPECT_EQ(core.Painter().GetScalableImage(), nullptr);
        }
        if (c.canvas.isValid()) {
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(QSize(core.Painter().GetCanvas()->GetWidth(), core.Painter().GetCanvas()->GetHeight()),
                      c.canvas);
            if (c.canvas.width() == 680) {
                EXPECT_TRUE(AllLayers(core) == saved);
            }
        } else {
            ExpectCanvas(core, 300, 200, 0);
            EXPECT_EQ(core.Painter().GetActions()->GetCount(), history);
        }
        EXPECT_EQ(mMessages.size(), c.messages) << mMessages.join("\n").toStdString();
    }
    core.Placing().CancelScalableImage();

    // An unsaved artwork asks first; Cancel keeps everything.
    window->SetupNewArtwork(300, 200, 0, 0);
    PaintStroke(*window);
    std::vector<LayerBytes> const painted = AllLayers(core);
    MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::Cancel); };
    std::unique_ptr<QMimeData> artwork(Files({folder + "/Scene.vpa"}));
    Drop(*window, artwork.get());
    EXPECT_TRUE(AllLayers(core) == painted);
    EXPECT_FALSE(core.Painter().IsSaved());
}

TEST_F(MainWindowCommandsTest, DroppedWebPicturesAreFetched)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    vz_test::HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    window->GetRemoteData()->SetDefaultTimeout(1500);
    QImage plain(40, 30, QImage::Format_ARGB32);
    plain.fill(qRgba(200, 10, 10, 255));
    vz_test::HttpScript answer;
    answer.body = Png(plain);
    server.SetScript("/plain.png", answer);
    vz_test::HttpScript garbage;
    garbage.body = "not a picture";
    server.SetScript("/garbage.png", garbage);
    vz_test::HttpScript stall;
    stall.mode = vz_test::HttpScript::Mode::Stall;
    server.SetScript("/stall.png", stall);
    // A header declaring 60000 × 60000: refused before decoding.
    QByteArray huge = Png(plain);
    huge.replace(16, 8, QByteArray::fromHex("0000ea600000ea60"));
    vz_test::HttpScript large;
    large.body = huge;
    server.SetScript("/large.png", large);
    vz_files_test::WriteSeed("fuzz_pasted_picture", "declares_60000x60000.png", huge);
    // A preset file from the brush library: it joins the presets and is not placed.
    vz_test::HttpScript preset;
    preset.body = vz_test::preset_file_bytes("V|150|C|230|90|20|P|100|S|2|BRU|A|1|B|100|C|10000|D|1|E|20000|"
                                             "F|90000|G|20000|H|25000|I|90000|J|0|K|2|"
                                             "L|10|M|1|N|1|O|1|END");
    ASSERT_FALSE(preset.body.isEmpty());
    server.SetScript("/soft_glow.png", preset);
    auto* presets = window->findChild<PanelBrushPresets*>();
    ASSERT_NE(presets, nullptr);
    int const presetCount = presets->GetModel()->rowCount();
    struct Case
    {
        char const* path;
        QString message; // empty: placed
    };
    std::vector<Case> const cases = {
        {"/soft_glow.png", "preset"},
        {"/plain.png", ""},
        {"/missing.png", "Unable to download the image."},
        {"/stall.png", "Unable to download the image."},
        {"/garbage.png", "Unable to open the image."},
        {"/large.png", "Unable to open the image."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        core.Placing().CancelScalableImage();
        mMessages.clear();
        auto data = std::make_unique<QMimeData>();
        data->setUrls({QUrl(server.BaseUrl() + c.path)});
        ASSERT_TRUE(Drop(*window, data.get()));
        if (c.message == "preset") {
            ASSERT_TRUE(QTest::qWaitFor([&] { return presets->GetModel()->rowCount() == presetCount + 1; },
                                        WAIT_CAP_MS));
            int const row = presets->GetView()->GetSelectedRow();
            ASSERT_GE(row, 0);
            EXPECT_EQ(presets->GetModel()->GetPreset(row)->GetName(), "Soft Glow");
            Wait(300);
            EXPECT_EQ(core.Painter().GetScalableImage(), nullptr);
            EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
        } else if (c.message.isEmpty()) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return core.Painter().GetScalableImage() != nullptr; }, WAIT_CAP_MS));
            EXPECT_EQ(core.Painter().GetScalableImage()->GetScaledImage().size(), QSize(40, 30));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !mMessages.isEmpty(); }, WAIT_CAP_MS));
            EXPECT_EQ(mMessages[0], c.message);
            EXPECT_EQ(core.Painter().GetScalableImage(), nullptr);
        }
    }
    core.Placing().CancelScalableImage();
}

// A new user's session: a white 1024 × 768 artwork, a stroke, Image Size to 2048 × 1536,
// copy and paste, a dropped picture and artwork file, and a picture another program put
// on the clipboard; the window is photographed after each step.
TEST_F(MainWindowCommandsTest, ANewUserMakesResizesCopiesPastesAndDrops)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
    RunDialog([&] { Key(*window, Qt::Key_N); },
              [](QWidget* d) {
                  auto* combo = Child<QComboBox>(d, "comboboxBgColor");
                  combo->setCurrentIndex(DialogNewArtwork::WHITE);
                  QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, DialogNewArtwork::WHITE));
                  Child<QSpinBox>(d, "spinboxWidth")->setValue(1024);
                  Child<QSpinBox>(d, "spinboxHeight")->setValue(768);
                  ClickButton(d, QDialogButtonBox::Ok);
              });
    ExpectCanvas(core, 1202, 946, 89);
    EXPECT_EQ(LayerPixel(core, 1, 600, 470), (ColorAucP{255, 255, 255, 255}));
    vz_test::Screenshot("user_1_new_white_artwork");
    // A dark blue: the default white would not show on the white artwork in the pictures.
    core.Painter().SetBasicColor(QColor(20, 40, 160));
    Wait();
    PaintStroke(*window);
    vz_test::Screenshot("user_2_painted");

    RunDialog([&] { window->ResizeArtwork(); },
              [](QWidget* d) {
                  Child<QSpinBox>(d, "spinboxWidth")->setValue(2048);
                  EXPECT_EQ(Child<QSpinBox>(d, "spinboxHeight")->value(), 1536);
                  ClickButton(d, QDialogButtonBox::Ok);
              });
    EXPECT_EQ(window->windowTitle(), Title(2048, 1536));
    vz_test::Screenshot("user_3_resized");

    // Far too large a size: refused in a real message box, the artwork as it was.
    MessageSink const sink = set_message_sink(mPreviousSink);
    std::shared_ptr<vz_test::ModalResult> refusal;
    QString refusalText;
    RunDialog([&] { window->ResizeArtwork(); },
              [&](QWidget* d) {
                  Child<QSpinBox>(d, "spinboxWidth")->setValue(99999);
                  refusal = vz_test::ArmModal([&refusalText](QWidget* box) {
                      vz_test::Screenshot("user_3_refused");
                      if (auto* message = qobject_cast<QMessageBox*>(box)) {
                          refusalText = message->text();
                          message->button(QMessageBox::Ok)->click();
                      }
                  });
                  ClickButton(d, QDialogButtonBox::Ok);
              });
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return refusal->driven && !QApplication::activeModalWidget(); }, WAIT_CAP_MS));
    set_message_sink(sink);
    EXPECT_EQ(refusalText.toStdString(),
              "Could not allocate enough memory for a new canvas (99999 x 74999 pixels), reverting "
              "to previous size (2048 x 1536 pixels, 2370 x 1858 with the safe boundary).");
    EXPECT_EQ(window->windowTitle(), Title(2048, 1536));

    int const layers = core.Painter().GetLayerManager()->GetLayerCount();
    // The stroke's layer stays current.
    EXPECT_EQ(core.Painter().GetLayerManager()->GetCurrentLayerPosition(), 0);
    auto painted = [&] {
        Image const& image =
            *dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetLayerAt(0))->GetImage();
        return std::count_if(image.GetPixels(), image.GetPixels() + image.GetCount(),
                             [](ColorAucP const& p) { return p.a != 0; });
    };
    auto const strokePixels = painted();
    ASSERT_GT(strokePixels, 0);
    Key(*window, Qt::Key_C);
    EXPECT_EQ(painted(), strokePixels);
    Key(*window, Qt::Key_V);
    ASSERT_TRUE(QTest::qWaitFor([&] { return core.Painter().GetScalableImage() != nullptr; }, WAIT_CAP_MS));
    vz_test::Screenshot("user_4_pasting");
    core.Placing().PlaceScalableImage();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return core.Painter().GetLayerManager()->GetLayerCount() == layers + 1; }, WAIT_CAP_MS));

    QString const folder = vz_test::ScratchDir() + "/user_drops";
    QDir().mkpath(folder);
    QImage picture(300, 200, QImage::Format_ARGB32);
    picture.fill(qRgba(30, 90, 220, 255));
    picture.save(folder + "/Blue.png");
    std::unique_ptr<QMimeData> png(Files({folder + "/Blue.png"}));
    ASSERT_TRUE(Drop(*window, png.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return core.Painter().GetScalableImage() != nullptr; }, WAIT_CAP_MS));
    vz_test::Screenshot("user_5_dropped_picture");
    core.Placing().PlaceScalableImage();
    Wait();

    window->SaveFile(folder + "/Mine.vpa");
    ASSERT_TRUE(QTest::qWaitFor([&] { return core.Painter().IsSaved(); }, WAIT_CAP_MS));
    window->SetupNewArtwork(400, 300, 0, 0);
    std::unique_ptr<QMimeData> artwork(Files({folder + "/Mine.vpa"}));
    ASSERT_TRUE(Drop(*window, artwork.get()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->windowTitle() == Title(2048, 1536, "Mine.vpa"); }, WAIT_CAP_MS));
    vz_test::Screenshot("user_6_dropped_artwork");

    QImage other(160, 120, QImage::Format_ARGB32);
    other.fill(qRgba(250, 200, 0, 160));
    Xclip({"-i", "-t", "image/png"}, Png(other));
    // The other program takes the clipboard from this one's copy.
    ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::clipboard()->ownsClipboard(); }, WAIT_CAP_MS));
    Key(*window, Qt::Key_V);
    ASSERT_TRUE(QTest::qWaitFor([&] { return core.Painter().GetScalableImage() != nullptr; }, WAIT_CAP_MS));
    EXPECT_EQ(core.Painter().GetScalableImage()->GetScaledImage().size(), QSize(160, 120));
    vz_test::Screenshot("user_7_pasting_another_programs_picture");
    core.Placing().CancelScalableImage();
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
}

namespace {

// The pixels of the canvas's on-screen area (widget coordinates) that show this colour.
int ShownPixels(GLWidget* canvas, QRect const& area, QColor const& colour)
{
    QImage const shot = ScreenAt(OnScreen(canvas));
    int count = 0;
    QRect const inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += ShowsColour(shot.pixelColor(x, y), colour) ? 1 : 0;
    return count;
}

// Ten overlapping layers on a 600 x 400 artwork without a margin (a PSD then keeps it whole
// and becomes the window's file), saved into each file in turn. The artwork's layer count.
int SaveLayeredArtwork(MainWindow& window, QStringList const& files)
{
    CanvasCore& core = window.GetGLWidget()->GetCore();
    window.SetupNewArtwork(600, 400, 0, 0);
    LayerManager* layers = core.Painter().GetLayerManager();
    for (int i = 0; i < 10; ++i)
        FillBlock(*layers->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0})->GetImage(), 20 + 40 * i, 30 + 25 * i, 120,
                  90, ColorAucP{static_cast<unsigned char>(20 * i), 80, 160, 255});
    layers->RecompositeAll();
    for (QString const& file : files) {
        window.SaveFile(file);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.GetFileName() == file; }, WAIT_CAP_MS))
            << "not saved";
    }
    return layers->GetLayerCount();
}

// What a probe saw while the open's read was held on its worker.
struct WhileRead
{
    bool probed = false;
    bool offTheWindowsThread = false;
    bool busy = false;
    bool boxShown = false;
    double boxMatch = 0;
    bool unchanged = false;
    bool covered = false;
    bool drawnAfterExpose = false;
    bool drawnAfterResize = false;
};

} // namespace

// An open as a person sees it, asked for from the Open dialog, by a drop and on the command
// line: a busy cursor from the request to the opened picture; while the file is read (its
// worker held by the test) the processing box drawn, the window drawn again where another
// window uncovered it and after a resize, and the artwork, its history and its title as they
// were; then the file's artwork, the box's bar full, the zoom field the view's. A file that is
// refused leaves everything as it was.
TEST_F(MainWindowCommandsTest, AnOpenKeepsTheWindowDrawnUnderABusyCursorAndItsBox)
{
    QString const folder = vz_test::ScratchDir() + "/open_box";
    QDir().mkpath(folder);
    QString const psd = folder + "/Layers.psd";
    QString const artwork = folder + "/Layers.vpa";
    QString const damaged = folder + "/Damaged.psd";
    int fileLayers = 0;
    {
        auto window = Start();
        fileLayers = SaveLayeredArtwork(*window, {psd, artwork});
        ASSERT_EQ(window->GetFileName(), artwork);
        QByteArray const bytes = ReadAll(psd);
        ASSERT_TRUE(vz_files_test::WriteFile(damaged, bytes.left(bytes.size() / 2)));
    }
    ASSERT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();

    struct Case
    {
        char const* name;
        QString file;
        std::function<void(MainWindow&)> request;
        bool opens;
    };
    std::vector<Case> const cases = {
        {"Open dialog", psd,
         [&](MainWindow& window) {
             Key(window, Qt::Key_O);
             QFileDialog* sheet = window.GetOpenFileDialog();
             ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, WAIT_CAP_MS));
             TypeFileName(sheet, psd);
         },
         true},
        {"drop", artwork,
         [&](MainWindow& window) {
             std::unique_ptr<QMimeData> const files(Files({artwork}));
             Drop(window, files.get());
         },
         true},
        {"command line, refused", damaged,
         [&](MainWindow& window) { window.GetFileCommands().OpenCommandLineFile(damaged); }, false},
    };
    FileCommands::sOpenBoxDelayMs = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        mMessages.clear();
        auto window = Start();
        CanvasCore& core = Core(*window);
        GLWidget* canvas = window->GetGLWidget();
        // A stroke in the history, and a block of ink where no box comes.
        PaintStroke(*window);
        QColor const ink(20, 110, 40);
        core.Painter().AddFixedEvent(
            [&core, ink] {
                auto* layer = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetCurrentLayer());
                layer->GetImage()->FillRectangle(90, 90, 160, 120,
                                                 Image::Pixel{static_cast<unsigned char>(ink.red()),
                                                              static_cast<unsigned char>(ink.green()),
                                                              static_cast<unsigned char>(ink.blue()), 255});
                core.Painter().GetLayerManager()->RecompositeAll();
            },
            false);
        ASSERT_TRUE(Settle(core));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return ShownPixels(canvas, canvas->rect(), ink) > 1000; }, WAIT_CAP_MS));
        int const inkShown = ShownPixels(canvas, canvas->rect(), ink);
        QRect const inkPlace = ShownColourBox(canvas, ink);
        std::vector<LayerBytes> const before = AllLayers(core);
        int const history = core.Painter().GetActions()->GetCount();
        ASSERT_GT(history, 0);
        QString const title = window->windowTitle();
        MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };

        DialogProcessing* box = canvas->GetDialogProcessing();
        WatchingUi ui(core.GetProcessingUi(), box);
        core.SetProcessingUi(&ui);
        ScopedGuard restore([&core, &ui] { core.SetProcessingUi(ui.mpInner); });
        // The read waits on its worker until the probe has looked; on the window's thread it
        // could not wait (nothing would look), and the probe then sees it was there.
        std::atomic<bool> reading{false};
        std::atomic<bool> inHook{false};
        std::atomic<bool> release{false};
        std::atomic<bool> offThread{false};
        g_document_read_hook = [&] {
            inHook = true;
            offThread = !is_gui_thread();
            reading = true;
            QDeadlineTimer const cap(WAIT_CAP_MS);
            while (offThread && !release && !cap.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            inHook = false;
        };
        ScopedGuard unhook([&] {
            release = true;
            EXPECT_TRUE(QTest::qWaitFor([&] { return !inHook; }, WAIT_CAP_MS))
                << "the read stayed in its hook";
            g_document_read_hook = nullptr;
        });

        // The probe runs from the window's event loop, which the open turns while it reads.
        WhileRead seen;
        EventCounter counter(QEvent::Paint);
        canvas->installEventFilter(&counter);
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (seen.probed || !reading)
                return;
            seen.probed = true;
            ScopedGuard done([&release] { release = true; });
            seen.offTheWindowsThread = offThread;
            seen.busy = BusyCursor();
            seen.boxShown = box->isVisible() && box->isModal();
            // The bar of a count not known yet moves by itself: the rest must be on the screen.
            auto* bar = box->findChild<QProgressBar*>("progressbar");
            seen.boxMatch =
                ScreenMatch(OnScreen(box), box->grab().toImage(), bar ? bar->geometry() : QRect());
            seen.unchanged = AllLayers(core) == before &&
                             core.Painter().GetActions()->GetCount() == history &&
                             window->windowTitle() == title;
            vz_test::Screenshot(QString("open_box_read_") + QString::number(&c - cases.data()));
            // Another window over the ink, then gone: the canvas draws it again.
            QWidget cover(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
            cover.setAutoFillBackground(true);
            QPalette palette = cover.palette();
            palette.setColor(QPalette::Window, QColor(255, 0, 255));
            cover.setPalette(palette);
            cover.setGeometry(
                QRect(canvas->mapToGlobal(inkPlace.topLeft()), inkPlace.size()).adjusted(-8, -8, 8, 8));
            cover.show();
            seen.covered =
                QTest::qWaitFor([&] { return ShownPixels(canvas, inkPlace, ink) == 0; }, WAIT_CAP_MS);
            cover.hide();
            seen.drawnAfterExpose = QTest::qWaitFor(
                [&] { return ShownPixels(canvas, inkPlace, ink) >= inkShown * 95 / 100; }, WAIT_CAP_MS);
            // A larger window: the canvas is painted at its new size, the ink where it was, the
            // new part neither blank nor what the view's buffer held beyond the window (never
            // drawn there: black where it was cleared).
            int const oldWidth = canvas->width();
            int const paints = counter.count;
            window->resize(window->size() + QSize(160, 100));
            seen.drawnAfterResize = QTest::qWaitFor(
                [&] {
                    if (canvas->width() <= oldWidth || counter.count == paints ||
                        ShownColourBox(canvas, ink) != inkPlace)
                        return false;
                    QRect const place = OnScreen(canvas);
                    QImage const shot = ScreenAt(place);
                    // Only what lies on the screen: the grown window may reach past its edge.
                    QRect const screen = QApplication::primaryScreen()->geometry();
                    int const width = std::min(shot.width(), screen.right() + 1 - place.x());
                    int const height = std::min(shot.height(), screen.bottom() + 1 - place.y());
                    for (int y = 0; y < height; y += 4)
                        for (int x = oldWidth; x < width; x += 4)
                            if (shot.pixel(x, y) == qRgb(255, 255, 255) || shot.pixel(x, y) == qRgb(0, 0, 0))
                                return false;
                    return true;
                },
                WAIT_CAP_MS);
            vz_test::Screenshot(QString("open_box_resized_") + QString::number(&c - cases.data()));
        });
        probe.start();
        c.request(*window);
        bool const busyAtRequest = BusyCursor();
        QString const opened = Title(600, 400, QFileInfo(c.file).fileName());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return seen.probed && (c.opens ? window->windowTitle() == opened : !mMessages.isEmpty()); },
            WAIT_CAP_MS));
        ASSERT_TRUE(Settle(core));
        Wait();
        canvas->removeEventFilter(&counter);

        ASSERT_TRUE(seen.offTheWindowsThread) << "the file was read on the window's thread";
        EXPECT_TRUE(seen.busy) << "not the busy cursor while the file was read";
        if (std::string(c.name) == "Open dialog") {
            EXPECT_TRUE(busyAtRequest) << "not the busy cursor from the click";
        }
        EXPECT_TRUE(seen.boxShown);
        EXPECT_GT(seen.boxMatch, 0.85) << "the box not drawn";
        ASSERT_FALSE(ui.mTexts.empty());
        EXPECT_EQ(ui.mTexts.front(), "Opening the artwork...");
        EXPECT_TRUE(seen.unchanged) << "the artwork changed before the file was read";
        EXPECT_TRUE(seen.covered);
        EXPECT_TRUE(seen.drawnAfterExpose) << "the canvas not drawn again where a window uncovered it";
        EXPECT_TRUE(seen.drawnAfterResize) << "the canvas not drawn after a resize";
        ASSERT_FALSE(ui.mBusyAtClose.empty());
        EXPECT_TRUE(ui.mBusyAtClose.front()) << "the busy cursor gone before the box closed";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stays after the open";
        if (c.opens) {
            EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
            EXPECT_EQ(core.Painter().GetLayerManager()->GetLayerCount(), fileLayers);
            EXPECT_EQ(core.Painter().GetActions()->GetCount(), 0);
            // The bar went up to the layers decoded.
            ASSERT_FALSE(ui.mMaximums.empty());
            EXPECT_GE(ui.mMaximums.back(), fileLayers - 1);
            EXPECT_EQ(ui.mIncreased, ui.mMaximums.back());
            EXPECT_EQ(ZoomField(*window), ViewZoom(core));
        } else {
            ASSERT_EQ(mMessages.size(), 1);
            EXPECT_TRUE(mMessages[0].startsWith("Unable to open the file '" + damaged + "'."))
                << mMessages[0].toStdString();
            EXPECT_TRUE(AllLayers(core) == before);
            EXPECT_EQ(core.Painter().GetActions()->GetCount(), history);
            EXPECT_EQ(window->windowTitle(), title);
            EXPECT_FALSE(box->isVisible());
        }
    }
}

// A file the open could not keep whole (16 bits, masks, a merged group) is the artwork's source:
// Ctrl+S, and the close question that New or Open brings answered with its default (Return), show
// Save As proposing an artwork file beside it, and the source keeps every byte. A plain PSD and
// a plain PNG are still saved into at once.
TEST_F(MainWindowCommandsTest, SaveNeverWritesLessIntoTheFileTheArtworkCameFrom)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const folder = vz_test::ScratchDir() + "/save_source";
    std::vector<vz_files_test::SourceFile> const files = vz_files_test::WriteSourceFiles(folder);
    auto path = [&](QString const& name) { return folder + "/" + name; };
    QFileDialog* sheet = window->GetSaveAsFileDialog();
    auto* nameField = sheet->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nameField, nullptr);
    // Opens the file over whatever the window holds, declining to save that.
    auto open = [&](QString const& file) {
        MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
        // Untitled first, so that the wait is for this open also when the file is open already.
        window->UpdateWindowTitle(QString());
        window->OpenArtwork(path(file));
        bool const opened = QTest::qWaitFor(
            [&] { return window->GetFileName() == path(file) && core.Painter().IsSaved() && Idle(core); },
            WAIT_CAP_MS);
        MainWindow::sAskHook = nullptr;
        EXPECT_TRUE(Settle(core));
        return opened;
    };

    enum Way
    {
        SAVE,
        NEW,
        OPEN
    };
    struct Case
    {
        char const* file;
        Way way;
        // A stroke first: an artwork asks only once it changed.
        bool paint;
    };
    std::vector<Case> const cases = {
        {"Deep masked.psd", SAVE, false}, {"Deep masked.psd", NEW, true}, {"Deep masked.psd", OPEN, true},
        {"Masked.psd", SAVE, false},      {"Masked.psd", OPEN, true},     {"Group.psd", SAVE, false},
        {"Group.psd", NEW, true},         {"Deep.png", SAVE, false},      {"Deep.png", OPEN, true},
        {"Layer comps.psd", SAVE, false}, {"Layer comps.psd", NEW, true},
    };
    char const* const ways[] = {"Ctrl+S", "New", "Open"};
    for (Case const& c : cases) {
        std::string const name =
            std::string(c.file) + ", " + ways[c.way] + (c.paint ? " after a stroke" : "");
        ASSERT_TRUE(open(c.file)) << name;
        QByteArray const bytes = ReadAll(path(c.file));
        if (c.paint) {
            PaintStroke(*window);
            ASSERT_FALSE(core.Painter().IsSaved()) << name;
        }
        QString asked;
        std::shared_ptr<vz_test::ModalResult> question;
        if (c.way != SAVE)
            question = vz_test::ArmModal([&asked](QWidget* modal) {
                auto* dialog = qobject_cast<DialogQuestion*>(modal);
                if (!dialog)
                    return;
                for (QLabel* label : dialog->findChildren<QLabel*>())
                    asked += label->text();
                vz_test::Screenshot("save_source_close_question");
                QTest::keyClick(dialog, Qt::Key_Return);
            });
        Key(*window, c.way == SAVE ? Qt::Key_S : c.way == NEW ? Qt::Key_N : Qt::Key_O);
        if (!QTest::qWaitFor([&] { return sheet->isVisible(); }, WAIT_CAP_MS)) {
            // Saved into the source, and the continuation's dialog may have come: the cases stop.
            EXPECT_EQ(ReadAll(path(c.file)), bytes) << name;
            FAIL() << name << ": no Save As sheet";
        }
        if (question) {
            EXPECT_TRUE(question->driven) << name;
            auto const source =
                std::find_if(files.begin(), files.end(),
                             [&](vz_files_test::SourceFile const& f) { return f.name == c.file; });
            ASSERT_TRUE(source != files.end()) << name;
            EXPECT_TRUE(
                asked.contains("Note: '" + QString(c.file) + "' holds " + source_loss_text(source->lost)))
                << name << ": " << asked.toStdString();
        }
        EXPECT_EQ(nameField->text().toStdString(),
                  QFileInfo(c.file).completeBaseName().toStdString() + ".vpa")
            << name;
        EXPECT_TRUE(sheet->selectedNameFilter().contains("*.vpa")) << name;
        if (c.way == SAVE && c.file == std::string("Deep masked.psd"))
            vz_test::Screenshot("save_source_save_as");
        sheet->reject();
        EXPECT_TRUE(Settle(core));
        Wait(300);
        EXPECT_EQ(ReadAll(path(c.file)), bytes) << name;
        EXPECT_EQ(window->GetFileName(), path(c.file)) << name;
    }

    // The plain files: Ctrl+S writes them again, without a sheet, a PSD with the colour profile
    // it held.
    for (char const* file : {"Plain.psd", "Plain.png", "Profile and guides.psd"}) {
        ASSERT_TRUE(open(file)) << file;
        QDateTime const old = QDateTime::fromSecsSinceEpoch(946684800);
        {
            QFile stamped(path(file));
            ASSERT_TRUE(stamped.open(QIODevice::ReadWrite));
            ASSERT_TRUE(stamped.setFileTime(old, QFileDevice::FileModificationTime));
        }
        Key(*window, Qt::Key_S);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(path(file)).lastModified() != old; }, WAIT_CAP_MS))
            << file;
        EXPECT_FALSE(sheet->isVisible()) << file;
        EXPECT_EQ(window->GetFileName(), path(file)) << file;
    }
    EXPECT_TRUE(ReadAll(path("Profile and guides.psd")).contains(vz_files_test::WideGamutProfile()));
}

namespace {

// A saved file's colour as other programs read it: psd-tools (PSD) or Pillow (PNG) tell its mode
// and the SHA-256 of its colour profile; for a PNG ImageMagick tells its colour space, and the PNG
// library's warnings when the profile does not fit.
QString ColourAsRead(QString const& path)
{
    QString told;
    EXPECT_EQ(vz_files_test::RunProgram(VZ_PSD_PYTHON,
                                        {VZ_FILES_TEST_DIR "/psd/psd_probe.py", "colour", path}, &told),
              0)
        << told.toStdString();
    if (path.endsWith(".png")) {
        QString magick;
        vz_files_test::RunProgram("identify", {"-format", "%[colorspace] %[channels]", path}, &magick);
        told += magick;
    }
    return told.simplified();
}

} // namespace

// A grey PSD and a grey PNG (as Pillow writes it), each with a grey colour profile: Ctrl+S after a
// grey stroke writes each back grey with its profile, never as RGB carrying a grey profile. Colour
// painted after Ctrl+S, before the write runs, is seen by the write: nothing is written, and Save As
// proposes an artwork file beside the source, which keeps every byte.
TEST_F(MainWindowCommandsTest, CtrlSKeepsTheColourProfileOfAGreyFile)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const folder = vz_test::ScratchDir() + "/grey_profile";
    QDir().mkpath(folder);
    QByteArray const profile = vz_files_test::GreyProfile();
    QString const sha = QCryptographicHash::hash(profile, QCryptographicHash::Sha256).toHex();
    ASSERT_TRUE(vz_files_test::WriteFile(folder + "/grey.icc", profile));
    using L = vz_files_test::PsdBuilder::Layer;
    vz_files_test::PsdFormat grey;
    grey.grey = true;
    grey.resources = vz_files_test::PsdBuilder::Resource(0x040F, profile);
    ASSERT_TRUE(vz_files_test::WriteFile(
        folder + "/Grey.psd", vz_files_test::PsdBuilder::Build(400, 300, 72.0,
                                                               {L{"paper", 0, 0, 400, 300, {220, 0, 0, 255}},
                                                                L{"ink", 80, 40, 300, 240, {60, 0, 0, 160}}},
                                                               grey)));
    QString made;
    ASSERT_EQ(vz_files_test::RunProgram(VZ_PSD_PYTHON,
                                        {VZ_FILES_TEST_DIR "/psd/psd_probe.py", "png", folder + "/Grey.png",
                                         "LA", folder + "/grey.icc", "400", "300"},
                                        &made),
              0)
        << made.toStdString();
    QFileDialog* sheet = window->GetSaveAsFileDialog();
    auto* nameField = sheet->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nameField, nullptr);
    struct Case
    {
        char const* file;
        QString told;
    };
    std::vector<Case> const cases = {
        {"Grey.psd", "{\"mode\": 1, \"channels\": 1, \"profile\": \"" + sha + "\"}"},
        {"Grey.png", "{\"mode\": \"LA\", \"profile\": \"" + sha + "\"} Gray graya"},
    };
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.file;
        MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
        window->UpdateWindowTitle(QString());
        window->OpenArtwork(path);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->GetFileName() == path && core.Painter().IsSaved() && Idle(core); },
            WAIT_CAP_MS))
            << c.file;
        MainWindow::sAskHook = nullptr;
        ASSERT_TRUE(Settle(core));
        ASSERT_EQ(ColourAsRead(path), c.told) << c.file;

        // A grey stroke: Ctrl+S writes the file again, grey, its profile in it.
        PaintStroke(*window);
        QByteArray const before = ReadAll(path);
        Key(*window, Qt::Key_S);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return ReadAll(path) != before && core.Painter().IsSaved(); }, WAIT_CAP_MS))
            << c.file;
        EXPECT_FALSE(sheet->isVisible()) << c.file;
        EXPECT_EQ(ColourAsRead(path), c.told) << c.file;
        if (c.file == std::string("Grey.png"))
            vz_test::Screenshot("ctrl_s_grey_png_saved_grey");

        // Ctrl+S, and red on the layer before the write runs: the write finds colour.
        QByteArray const saved = ReadAll(path);
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window->GetGLWidget(), Qt::Key_S, Qt::ControlModifier);
        PaintRedRect(core, BoundingBox<int>{20, 20, 120, 90});
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, WAIT_CAP_MS)) << c.file;
        EXPECT_EQ(nameField->text().toStdString(),
                  QFileInfo(c.file).completeBaseName().toStdString() + ".vpa")
            << c.file;
        if (c.file == std::string("Grey.psd"))
            vz_test::Screenshot("ctrl_s_colour_painted_before_the_write");
        sheet->reject();
        EXPECT_TRUE(Settle(core));
        EXPECT_EQ(ReadAll(path), saved) << c.file;
        EXPECT_EQ(window->GetFileName(), path) << c.file;
    }
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
}

namespace {

// The names, sizes and times of a folder's files.
QStringList FolderListing(QString const& folder)
{
    QStringList listing;
    for (QFileInfo const& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        listing << QString("%1 %2 %3")
                       .arg(info.fileName())
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch());
    return listing;
}

// An open's read held on its worker until released, so that the test acts on the box while
// the file is being read; on the window's thread it is never held (nothing would release it).
struct HeldRead
{
    std::atomic<bool> reading{false};
    std::atomic<bool> release{false};
    std::atomic<bool> inHook{false};

    // Held where hook is called: before the read, or (a PSD's) before its layers are composed.
    explicit HeldRead(std::function<void()>& hook = g_document_read_hook)
        : mHook(hook)
    {
        mHook = [this] {
            inHook = true;
            reading = true;
            QDeadlineTimer const cap(WAIT_CAP_MS);
            while (!is_gui_thread() && !release && !cap.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            inHook = false;
        };
    }
    ~HeldRead()
    {
        release = true;
        EXPECT_TRUE(QTest::qWaitFor([this] { return !inHook; }, WAIT_CAP_MS))
            << "the read stayed in its hook";
        mHook = nullptr;
    }

private:
    std::function<void()>& mHook;
};

// A PSD file and an artwork file of the same ten layers (SaveLayeredArtwork), in a new
// scratch folder of that name.
struct LayeredFiles
{
    QString psd;
    QString artwork;
};

LayeredFiles SaveLayeredFiles(MainWindow& window, QString const& name)
{
    QString const folder = vz_test::ScratchDir() + "/" + name;
    QDir().mkpath(folder);
    LayeredFiles const files{folder + "/Layers.psd", folder + "/Layers.vpa"};
    SaveLayeredArtwork(window, {files.psd, files.artwork});
    EXPECT_EQ(window.GetFileName(), files.artwork);
    return files;
}

} // namespace

// The box of an open stopped as a person stops it: Escape, its Cancel button, the window
// manager's close of the box, with a PSD file and an artwork file being read (held by the
// test), and a PSD file whose group's mask and merge come after its layers (held there). The read stops, and the artwork, its history, its title, its saved marks and the
// files in its folder stay as they were, without a word. The box offers Cancel only while
// the open can still be stopped, and the next job's box offers none.
TEST_F(MainWindowCommandsTest, AnOpenIsStoppedFromItsBoxAndLeavesEverythingAsItWas)
{
    LayeredFiles const files = SaveLayeredFiles(*Start(), "open_cancel");
    QString const folder = QFileInfo(files.psd).absolutePath();
    ASSERT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
    // Two layers in a group whose mask hides the middle: held once they are decoded, the read
    // goes on to the mask and the merge.
    QString const masked = folder + "/Masked group.psd";
    {
        using L = vz_files_test::PsdBuilder::Layer;
        L group{"Group", 0, 0, 0, 0, {}, "norm", 255, false, 1, "norm"};
        group.mask = vz_files_test::BuiltMask{0, 0, 600, 400, 255, false, 2};
        ASSERT_TRUE(vz_files_test::WriteFile(
            masked,
            vz_files_test::PsdBuilder::Build(600, 400, 72.0,
                                             {{"</Layer group>", 0, 0, 0, 0, {}, "norm", 255, false, 3},
                                              {"paper", 0, 0, 600, 400, {200, 180, 160, 255}},
                                              {"ink", 100, 50, 500, 350, {30, 60, 200, 160}},
                                              group},
                                             {8, false, 2})));
    }

    struct Case
    {
        char const* name;
        QString file;
        std::function<void(DialogProcessing*)> stop;
        // Where the read is held while the box is stopped.
        std::function<void()>* hold = &g_document_read_hook;
    };
    std::vector<Case> const cases = {
        {"Cancel button, PSD", files.psd,
         [](DialogProcessing* box) {
             QTest::mouseClick(box->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
         }},
        {"Escape, artwork file", files.artwork,
         [](DialogProcessing* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"Escape, PSD", files.psd, [](DialogProcessing* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"window manager's close of the box, artwork file", files.artwork,
         [](DialogProcessing* box) { vz_test::x_close_request(box->winId()); }},
        {"window manager's close of the box, PSD", files.psd,
         [](DialogProcessing* box) { vz_test::x_close_request(box->winId()); }},
        {"Escape while a group's mask is applied, PSD", masked,
         [](DialogProcessing* box) { QTest::keyClick(box, Qt::Key_Escape); }, &g_psd_compose_hook},
    };
    FileCommands::sOpenBoxDelayMs = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        mMessages.clear();
        // The copy made before a PSD's read would be offered at the next start; the questions'
        // hook holds this case's locals.
        AutoSaver::GetInstance()->Remove();
        ScopedGuard unhook([] { MainWindow::sAskHook = nullptr; });
        auto window = Start();
        CanvasCore& core = Core(*window);
        // A painted artwork saved in the folder, then a stroke more: history, title, marks.
        QString const current = folder + "/Current.vpa";
        PaintStroke(*window);
        window->SaveFile(current);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFileName() == current; }, WAIT_CAP_MS));
        PaintStroke(*window, 40);
        ASSERT_TRUE(Settle(core));
        std::vector<LayerBytes> const before = AllLayers(core);
        int const history = core.Painter().GetActions()->GetCount();
        QString const title = window->windowTitle();
        ASSERT_FALSE(core.Painter().IsSaved());
        QStringList const listing = FolderListing(folder);
        int asked = 0;
        MainWindow::sAskHook = [&](QString const&) {
            ++asked;
            return int(DialogQuestion::No);
        };
        DialogProcessing* box = window->GetGLWidget()->GetDialogProcessing();
        auto* cancel = box->findChild<QPushButton*>("cancelButton");
        ASSERT_NE(cancel, nullptr);

        // The steps run from the window's event loop, which the open turns while it reads.
        HeldRead held(*c.hold);
        bool acted = false;
        int askedBefore = 0;
        bool offered = false;
        bool cancelling = false;
        double boxMatch = 0;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (acted || !held.reading || !box->isVisible())
                return;
            acted = true;
            ScopedGuard done([&held] { held.release = true; });
            askedBefore = asked;
            offered = cancel->isVisible() && cancel->isEnabled();
            boxMatch = ScreenMatch(OnScreen(box), box->grab().toImage(),
                                   box->findChild<QProgressBar*>("progressbar")->geometry());
            if (&c == cases.data())
                vz_test::Screenshot("open_box_with_cancel");
            if (c.hold == &g_psd_compose_hook)
                vz_test::Screenshot("open_box_with_cancel_after_the_layers");
            c.stop(box);
            // The stop is asked for at once: the button goes grey, the text says so.
            cancelling = QTest::qWaitFor(
                [&] {
                    return !cancel->isEnabled() &&
                           box->findChild<QLabel*>("label")->text() == "Cancelling...";
                },
                WAIT_CAP_MS);
        });
        probe.start();
        window->GetFileCommands().OpenArtwork(c.file);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return acted && !box->isVisible() && QApplication::overrideCursor() == nullptr; },
            WAIT_CAP_MS));
        probe.stop();
        ASSERT_TRUE(Settle(core));
        Wait();

        EXPECT_TRUE(offered) << "no Cancel while the file was read";
        EXPECT_GT(boxMatch, 0.85) << "the box not drawn";
        EXPECT_TRUE(cancelling) << "the box did not take the stop";

        EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
        EXPECT_EQ(asked, askedBefore) << "a question after the cancel";
        EXPECT_TRUE(AllLayers(core) == before) << "the artwork changed";
        EXPECT_EQ(core.Painter().GetActions()->GetCount(), history);
        EXPECT_EQ(window->windowTitle(), title);
        EXPECT_EQ(window->GetFileName(), current);
        EXPECT_FALSE(core.Painter().IsSaved());
        EXPECT_EQ(FolderListing(folder), listing) << "a file written in the artwork's folder";
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(cancel->isVisible()) << "the box keeps its Cancel for the next job";
    }
}

// A close asked for while an open runs, by the window manager or Ctrl+Q in the box, is not
// lost: once the open ends the window closes when nothing is unsaved (the file just opened, of
// any kind), and asks the usual question when something is (the previous artwork after a
// cancel).
TEST_F(MainWindowCommandsTest, ACloseAskedForDuringAnOpenIsCarriedOutOnceItEnds)
{
    LayeredFiles const files = SaveLayeredFiles(*Start(), "open_then_close");
    ASSERT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();

    auto windowManagerClose = [](MainWindow& window, DialogProcessing*) {
        vz_test::x_close_request(window.winId());
    };
    auto controlQ = [](MainWindow&, DialogProcessing* box) {
        QTest::keyClick(box, Qt::Key_Q, Qt::ControlModifier);
    };
    struct Case
    {
        char const* name;
        QString file;
        std::function<void(MainWindow&, DialogProcessing*)> close;
        bool cancel;
        // The question asked after the open, empty when the window closes without one.
        QString question;
    };
    QString const saveChanges = "Do you want to save changes?";
    std::vector<Case> const cases = {
        {"window manager's close, artwork file opened", files.artwork, windowManagerClose, false, QString()},
        {"Ctrl+Q in the box, artwork file opened", files.artwork, controlQ, false, QString()},
        {"window manager's close, PSD opened", files.psd, windowManagerClose, false, QString()},
        {"window manager's close, then Cancel", files.psd, windowManagerClose, true, saveChanges},
        {"Ctrl+Q in the box, then Cancel", files.artwork, controlQ, true, saveChanges},
    };
    FileCommands::sOpenBoxDelayMs = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        mMessages.clear();
        // The copy made before a PSD's read would be offered at the next start; the questions'
        // hook holds this case's locals.
        AutoSaver::GetInstance()->Remove();
        ScopedGuard unhook([] { MainWindow::sAskHook = nullptr; });
        auto window = Start();
        CanvasCore& core = Core(*window);
        PaintStroke(*window);
        ASSERT_TRUE(Settle(core));
        std::vector<LayerBytes> const before = AllLayers(core);
        // The open's own question (the stroke is unsaved) is answered No; the close's is
        // recorded and answered Cancel, which keeps the window.
        bool opening = true;
        QStringList questions;
        MainWindow::sAskHook = [&](QString const& question) {
            if (opening)
                return int(DialogQuestion::No);
            questions << question;
            return int(DialogQuestion::Cancel);
        };
        EventCounter closes(QEvent::Close);
        window->installEventFilter(&closes);
        ScopedGuard unfilter([&] { window->removeEventFilter(&closes); });
        DialogProcessing* box = window->GetGLWidget()->GetDialogProcessing();

        // The steps run from the window's event loop, which the open turns while it reads.
        HeldRead held;
        bool acted = false;
        bool reached = false;
        bool closedUnder = false;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (acted || !held.reading || !box->isVisible())
                return;
            acted = true;
            ScopedGuard done([&held] { held.release = true; });
            opening = false;
            c.close(*window, box);
            // The request reaches the window while the box is up.
            reached = QTest::qWaitFor([&] { return closes.count > 0; }, WAIT_CAP_MS);
            closedUnder = !window->isVisible() || !questions.isEmpty();
            if (c.cancel)
                QTest::keyClick(box, Qt::Key_Escape);
        });
        probe.start();
        window->GetFileCommands().OpenArtwork(c.file);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return acted && !box->isVisible() &&
                       (c.question.isEmpty() ? !window->isVisible() : !questions.isEmpty());
            },
            WAIT_CAP_MS))
            << "reached " << reached << ", closed under " << closedUnder << ", questions "
            << questions.join("\n").toStdString() << ", messages " << mMessages.join("\n").toStdString();
        probe.stop();
        // A closed window runs no more passes.
        if (window->isVisible()) {
            ASSERT_TRUE(Settle(core));
        }
        Wait();

        EXPECT_TRUE(reached) << "the close was lost";
        EXPECT_FALSE(closedUnder) << "closed or asked under the open";

        EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
        if (c.question.isEmpty()) {
            EXPECT_FALSE(window->isVisible());
            EXPECT_TRUE(questions.isEmpty()) << questions.join("\n").toStdString();
            continue;
        }
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(questions[0], c.question);
        EXPECT_TRUE(window->isVisible()) << "closed though the question was cancelled";
        if (c.cancel) {
            EXPECT_TRUE(AllLayers(core) == before) << "the artwork changed";
        } else {
            EXPECT_EQ(window->GetFileName(), c.file);
        }
    }
}

namespace {

// Two shapes of hostile PSD files that open with two layers, beside the source files of
// vz_files_test::WriteSourceFiles: a layer listing its red channel twice, and a group merged at
// half opacity that holds an empty layer.
void WriteTwoLayerHostileFiles(QString const& folder)
{
    using L = vz_files_test::PsdBuilder::Layer;
    L const paper{"paper", 0, 0, 40, 30, {200, 180, 160, 255}};
    L twice{"ink", 8, 4, 30, 24};
    QByteArray const channel = QByteArray(2, '\0') + QByteArray(22 * 20, char(120));
    twice.entries = {{-1, channel}, {0, channel}, {0, channel}, {1, channel}, {2, channel}};
    L const empty{"empty", 0, 0, 0, 0};
    L const ink{"ink", 8, 4, 30, 24, {30, 60, 200, 160}};
    L const groupEnd{"</Layer group>", 0, 0, 0, 0, {}, "norm", 255, false, 3};
    L const group{"Group", 0, 0, 0, 0, {}, "norm", 128, false, 2};
    EXPECT_TRUE(vz_files_test::WriteFile(folder + "/Duplicate channels.psd",
                                         vz_files_test::PsdBuilder::Build(40, 30, 72.0, {paper, twice})));
    EXPECT_TRUE(vz_files_test::WriteFile(
        folder + "/Empty layer in a merged group.psd",
        vz_files_test::PsdBuilder::Build(40, 30, 72.0, {groupEnd, paper, empty, ink, group})));
}

} // namespace

// The close question that Ctrl+N brings comes only when work would be lost: after a change since
// the artwork was opened or saved, never after an open (whatever the open could not keep of the
// file: the file still gives back the same artwork), nor once Ctrl+S has written the artwork
// back into its file, whatever its format.
TEST_F(MainWindowCommandsTest, TheCloseQuestionComesOnlyWhenWorkWouldBeLost)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const folder = vz_test::ScratchDir() + "/close_question";
    vz_files_test::WriteSourceFiles(folder);
    WriteTwoLayerHostileFiles(folder);
    SaveLayeredArtwork(*window, {folder + "/Layers.vpa"});
    ASSERT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
    auto path = [&](QString const& name) { return folder + "/" + name; };

    enum Step
    {
        OPENED,
        SAVED_IN_PLACE,
        CHANGED
    };
    struct Case
    {
        char const* file;
        Step step;
        // The question's start; empty when New goes on without one.
        QString question;
    };
    QString const plain = "Do you want to save changes?";
    auto lost = [&plain](QString const& file) { return plain + "\n\nNote: '" + file + "' holds "; };
    std::vector<Case> const cases = {
        {"Layers.vpa", OPENED, QString()},
        {"Plain.psd", OPENED, QString()},
        {"Plain.png", OPENED, QString()},
        {"Masked.psd", OPENED, QString()},
        {"Deep.psd", OPENED, QString()},
        {"Group.psd", OPENED, QString()},
        {"Channels.psd", OPENED, QString()},
        {"Deep.png", OPENED, QString()},
        {"Duplicate channels.psd", OPENED, QString()},
        {"Empty layer in a merged group.psd", OPENED, QString()},
        {"Layers.vpa", SAVED_IN_PLACE, QString()},
        {"Plain.psd", SAVED_IN_PLACE, QString()},
        {"Plain.png", SAVED_IN_PLACE, QString()},
        {"Duplicate channels.psd", SAVED_IN_PLACE, QString()},
        {"Layers.vpa", CHANGED, plain},
        {"Plain.psd", CHANGED, plain},
        {"Masked.psd", CHANGED, lost("Masked.psd")},
        {"Empty layer in a merged group.psd", CHANGED, lost("Empty layer in a merged group.psd")},
    };
    char const* const steps[] = {"opened", "saved in place", "changed"};
    QFileDialog* sheet = window->GetOpenFileDialog();
    bool shot = false;
    for (Case const& c : cases) {
        std::string const name = std::string(c.file) + ", " + steps[c.step];
        // Opened with Ctrl+O and its sheet; what the window held before is let go.
        MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
        window->UpdateWindowTitle(QString());
        Key(*window, Qt::Key_O);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, WAIT_CAP_MS)) << name;
        TypeFileName(sheet, path(c.file));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->GetFileName() == path(c.file) && core.Painter().IsSaved() && Idle(core); },
            WAIT_CAP_MS))
            << name;
        MainWindow::sAskHook = nullptr;
        if (c.step != OPENED)
            PaintStroke(*window);
        if (c.step == SAVED_IN_PLACE) {
            QDateTime const old = QDateTime::fromSecsSinceEpoch(946684800);
            {
                QFile stamped(path(c.file));
                ASSERT_TRUE(stamped.open(QIODevice::ReadWrite)) << name;
                ASSERT_TRUE(stamped.setFileTime(old, QFileDevice::FileModificationTime)) << name;
            }
            Key(*window, Qt::Key_S);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return QFileInfo(path(c.file)).lastModified() != old && core.Painter().IsSaved(); },
                WAIT_CAP_MS))
                << name << ": not saved in place";
        }
        ASSERT_TRUE(Settle(core)) << name;
        Wait(300);

        // Ctrl+N: the question, or the new-artwork dialog when there is none; either is let go.
        QString asked;
        QString modal;
        auto driven = vz_test::ArmModal([&](QWidget* box) {
            modal = box->metaObject()->className();
            if (qobject_cast<DialogQuestion*>(box)) {
                for (QLabel* label : box->findChildren<QLabel*>())
                    asked += label->text();
                if (!shot && c.step == CHANGED && c.question != plain) {
                    vz_test::Screenshot("close_question_after_a_change");
                    shot = true;
                }
            }
            QTest::keyClick(box, Qt::Key_Escape);
        });
        Key(*window, Qt::Key_N);
        EXPECT_TRUE(QTest::qWaitFor([&] { return driven->driven && !QApplication::activeModalWidget(); },
                                    WAIT_CAP_MS))
            << name;
        EXPECT_FALSE(driven->timedOut) << name;
        if (c.question.isEmpty()) {
            EXPECT_EQ(modal.toStdString(), "DialogNewArtwork") << name << ": asked " << asked.toStdString();
        } else {
            EXPECT_EQ(modal.toStdString(), "DialogQuestion") << name;
            EXPECT_TRUE(asked.startsWith(c.question)) << name << ": " << asked.toStdString();
        }
        ASSERT_TRUE(Settle(core)) << name;
        EXPECT_EQ(window->GetFileName(), path(c.file)) << name;
    }
    EXPECT_TRUE(shot);
    // The opens that could not keep everything said so; none failed.
    for (QString const& message : mMessages)
        EXPECT_FALSE(message.startsWith("Unable")) << message.toStdString();
}

// A drop while an open is pending is refused as the open's box refuses it: before the box shows
// (a small file's box comes after a while), with the box up, and for a drag that entered before
// the open was asked for (by the desktop). Nothing is asked, nothing is written, the dropped file is neither
// opened nor placed afterwards, and once the open has ended drags are taken again.
TEST_F(MainWindowCommandsTest, ADropWhileAnOpenIsPendingIsRefused)
{
    LayeredFiles const files = SaveLayeredFiles(*Start(), "open_then_drop");
    QString const folder = QFileInfo(files.psd).absolutePath();
    QString const other = folder + "/Other.vpa";
    ASSERT_TRUE(QFile::copy(files.artwork, other));
    QString const picture = folder + "/Picture.png";
    QImage pixels(60, 40, QImage::Format_ARGB32);
    pixels.fill(qRgba(200, 30, 30, 255));
    ASSERT_TRUE(pixels.save(picture));
    ASSERT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();

    struct Case
    {
        char const* name;
        // FileCommands::sOpenBoxDelayMs: never (the box of a small file not shown yet), or at once.
        int boxDelayMs;
        QString dropped;
        bool enteredBefore;
    };
    std::vector<Case> const cases = {
        {"artwork file, before the box shows", -1, other, false},
        {"picture, before the box shows", -1, picture, false},
        {"artwork file whose drag entered before the open", -1, other, true},
        {"artwork file, with the box up", 0, other, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        mMessages.clear();
        AutoSaver::GetInstance()->Remove();
        ScopedGuard unhook([] { MainWindow::sAskHook = nullptr; });
        auto window = Start();
        CanvasCore& core = Core(*window);
        GLWidget* canvas = window->GetGLWidget();
        DialogProcessing* box = canvas->GetDialogProcessing();
        int asked = 0;
        MainWindow::sAskHook = [&asked](QString const&) {
            ++asked;
            return int(DialogQuestion::Cancel);
        };
        QStringList const listing = FolderListing(folder);
        FileCommands::sOpenBoxDelayMs = c.boxDelayMs;
        std::unique_ptr<QMimeData> const dropped(Files({c.dropped}));
        QPoint const at = canvas->rect().center();
        if (c.enteredBefore) {
            QDragEnterEvent enter(at, Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &enter);
            ASSERT_TRUE(enter.isAccepted()) << "no drag taken before the open";
        }

        // The steps run from the window's event loop, which the open turns while it reads.
        HeldRead held;
        bool acted = false;
        bool boxShown = false;
        bool taken = false;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (acted || !held.reading || (c.boxDelayMs == 0 && !box->isVisible()))
                return;
            acted = true;
            ScopedGuard done([&held] { held.release = true; });
            boxShown = box->isVisible();
            if (!c.enteredBefore) {
                QDragEnterEvent enter(at, Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(canvas, &enter);
                taken = enter.isAccepted();
            } else {
                QDragMoveEvent move(at, Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(canvas, &move);
                taken = move.isAccepted();
            }
            // The window system delivers a drop only where the drag was taken; one that comes
            // all the same is refused too.
            QDropEvent drop(at, Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &drop);
            taken = taken || drop.isAccepted();
            if (&c == cases.data())
                vz_test::Screenshot("drop_while_an_open_is_pending");
        });
        probe.start();
        if (c.enteredBefore) {
            // The pointer holds the drag: the open comes from the desktop, as the application
            // hands the window a file to open.
            window->OpenArtwork(files.psd);
        } else {
            // The open as the issue's user asked for it: a file dropped on the window.
            std::unique_ptr<QMimeData> const opened(Files({files.psd}));
            EXPECT_TRUE(Drop(*window, opened.get()));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return acted && window->GetFileName() == files.psd && !box->isVisible() && Idle(core); },
            WAIT_CAP_MS));
        probe.stop();
        ASSERT_TRUE(Settle(core));
        Wait(500);
        ASSERT_TRUE(Settle(core));

        EXPECT_EQ(boxShown, c.boxDelayMs == 0);
        EXPECT_FALSE(taken) << "the drop was taken while the open was pending";
        EXPECT_EQ(asked, 0) << "a question about the artwork the user has not seen";
        EXPECT_EQ(window->GetFileName(), files.psd) << "the dropped file was opened";
        EXPECT_EQ(core.Painter().GetScalableImage(), nullptr) << "the dropped picture was placed";
        EXPECT_EQ(FolderListing(folder), listing) << "a file written in the folder";
        EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
        // The open over, the same drag is taken.
        QDragEnterEvent again(at, Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &again);
        EXPECT_TRUE(again.isAccepted()) << "drags still refused after the open";
    }
}

namespace {

// What the screen shows of a window grown while a job's box was up: in the new part of the
// window (when the toolkit had no turn to draw it), pixels no window draws there, white or
// black; over the canvas, pixels that are neither the last frame (where it reaches) nor the
// view's background. The box is left out.
struct GrownLook
{
    long strip = 0;
    long stripUndrawn = 0;
    long canvas = 0;
    long canvasForeign = 0;
};

GrownLook LookAtGrownWindow(QRect const& before, QRect const& after, QRect const& canvas,
                            QRect const& lastPlace, QImage const& lastFrame, QRect const& box,
                            QRgb background, bool strips)
{
    GrownLook look;
    QRect const screen = QApplication::primaryScreen()->geometry();
    QImage const shot = ScreenAt(screen);
    if (strips) {
        QRect const reach = after & screen;
        for (int y = reach.top(); y <= reach.bottom(); y += 2)
            for (int x = reach.left(); x <= reach.right(); x += 2) {
                if (before.contains(x, y) || box.contains(x, y))
                    continue;
                QRgb const p = shot.pixel(x, y);
                ++look.strip;
                look.stripUndrawn += p == qRgb(255, 255, 255) || p == qRgb(0, 0, 0) ? 1 : 0;
            }
    }
    QRect const shown = canvas & screen;
    for (int y = shown.top(); y <= shown.bottom(); y += 2)
        for (int x = shown.left(); x <= shown.right(); x += 2) {
            if (box.contains(x, y))
                continue;
            QRgb const p = shot.pixel(x, y);
            bool const last =
                lastPlace.contains(x, y) && lastFrame.pixel(x - lastPlace.x(), y - lastPlace.y()) == p;
            ++look.canvas;
            look.canvasForeign += last || p == background ? 0 : 1;
        }
    return look;
}

} // namespace

// A window grown while a job's box sits at its end, as a window manager grows it: the new part
// and the canvas show the last frame or the view's background, never what no one drew there
// (white, black) nor the last frame under the new canvas's boundary. The stages: the load of an
// artwork file and the set-up of a resized canvas, on the window's thread (the toolkit gets no
// turn until they end), and the first composite of the resized canvas beside the window (the
// toolkit draws the canvas from what it has). Each stage is held by its hook until the look.
TEST_F(MainWindowCommandsTest, AWindowGrownWhileABoxIsAtItsEndShowsTheLastFrameOrTheBackground)
{
    QString const folder = vz_test::ScratchDir() + "/grown_window";
    QDir().mkpath(folder);
    QString const artwork = folder + "/Large.vpa";
    {
        auto window = Start();
        CanvasCore& core = Core(*window);
        window->SetupNewArtwork(1600, 1200, 0, 0);
        LayerManager* layers = core.Painter().GetLayerManager();
        for (int i = 0; i < 6; ++i)
            FillBlock(*layers->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0})->GetImage(), 40 + 120 * i, 60 + 80 * i,
                      300, 200, ColorAucP{static_cast<unsigned char>(40 * i), 90, 170, 255});
        layers->RecompositeAll();
        window->SaveFile(artwork);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFileName() == artwork; }, WAIT_CAP_MS));
    }
    enum class Stage
    {
        LOAD,
        SET_UP,
        COMPOSITE,
    };
    struct Case
    {
        char const* name;
        Stage stage;
    };
    Case const cases[] = {
        {"the load of an artwork file", Stage::LOAD},
        {"the set-up of the resized canvas", Stage::SET_UP},
        {"the first composite of the resized canvas", Stage::COMPOSITE},
    };
    FileCommands::sOpenBoxDelayMs = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        mMessages.clear();
        auto window = Start();
        window->resize(1000, 700);
        CanvasCore& core = Core(*window);
        GLWidget* canvas = window->GetGLWidget();
        MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
        // Vector layers: Image Size scales them under its box, and composites beside the window.
        ASSERT_NE(PaintEditableStroke(*window, core, 16), nullptr);
        ASSERT_NE(PaintEditableStroke(*window, core, 20), nullptr);
        ASSERT_TRUE(Settle(core));
        Wait(300);
        QRect const lastPlace = OnScreen(canvas);
        QImage const lastFrame = ScreenAt(lastPlace);
        QRect const before = window->geometry();
        QSize const grown = before.size() + QSize(160, 100);
        ColorAucP const b = core.Painter().GetViewport()->GetBackgroundColor();
        QRgb const background = qRgb(b.r, b.g, b.b);
        DialogProcessing* box = canvas->GetDialogProcessing();
        EventCounter counter(QEvent::Paint);
        canvas->installEventFilter(&counter);

        bool looked = false;
        GrownLook look;
        QString const shot = QString("grown_window_") + QString::number(&c - cases);
        auto lookNow = [&](bool strips) {
            looked = true;
            QRect const boxPlace = box->isVisible() ? OnScreen(box).adjusted(-2, -2, 2, 2) : QRect();
            look = LookAtGrownWindow(before, QRect(before.topLeft(), grown), OnScreen(canvas), lastPlace,
                                     lastFrame, boxPlace, background, strips);
            vz_test::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0), shot);
        };
        // On the window's thread: grown by the X server alone, looked at before the toolkit
        // hears of it.
        auto growBlocked = [&] {
            if (looked || !box->isVisible())
                return;
            vz_test::x_resize_window(window->winId(), grown);
            lookNow(true);
        };
        g_document_load_result_hook = [&](bool loaded) {
            if (c.stage == Stage::LOAD)
                growBlocked();
            return loaded;
        };
        g_artwork_failure_hook = [&](char const* step, int) {
            if (c.stage == Stage::SET_UP && std::string(step) == "canvas")
                growBlocked();
        };
        // Beside the window: the composite's worker waits at its end until the window, grown,
        // has been drawn and looked at.
        std::atomic<int> asides{0};
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        g_aside_work_end_hook = [&] {
            // The scaling's work comes first, the composite's second.
            if (c.stage != Stage::COMPOSITE || ++asides != 2)
                return;
            held = true;
            QDeadlineTimer const cap(WAIT_CAP_MS);
            while (!release && !cap.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        ScopedGuard unhook([&] {
            release = true;
            g_aside_work_end_hook = nullptr;
            g_artwork_failure_hook = nullptr;
            g_document_load_result_hook = nullptr;
        });
        bool drawnGrown = false;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!held || looked)
                return;
            ScopedGuard done([&release] { release = true; });
            int const oldWidth = canvas->width();
            int const paints = counter.count;
            vz_test::x_resize_window(window->winId(), grown);
            drawnGrown = QTest::qWaitFor([&] { return canvas->width() > oldWidth && counter.count > paints; },
                                         WAIT_CAP_MS);
            Wait(100);
            lookNow(false);
        });
        probe.start();

        if (c.stage == Stage::LOAD) {
            window->GetFileCommands().OpenCommandLineFile(artwork);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return window->windowTitle() == Title(1600, 1200, "Large.vpa"); }, WAIT_CAP_MS));
        } else {
            RunDialog([&] { window->ResizeArtwork(); },
                      [&](QWidget* d) {
                          Child<QSpinBox>(d, "spinboxWidth")->setValue(1600);
                          ClickButton(d, QDialogButtonBox::Ok);
                      });
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return window->windowTitle() == Title(1600, 1200) && Idle(core); }, WAIT_CAP_MS));
        }
        ASSERT_TRUE(Settle(core));
        canvas->removeEventFilter(&counter);
        EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
        ASSERT_TRUE(looked) << "the stage was not reached with its box up";
        if (c.stage == Stage::COMPOSITE) {
            EXPECT_TRUE(drawnGrown) << "the grown canvas was not drawn while the composite ran";
        } else {
            EXPECT_GT(look.strip, 1000);
            EXPECT_EQ(look.stripUndrawn, 0) << "white or black in the window's new part";
        }
        EXPECT_GT(look.canvas, 1000);
        EXPECT_LT(look.canvasForeign, look.canvas / 100)
            << "the canvas shows neither the last frame nor the view's background";
    }
}
