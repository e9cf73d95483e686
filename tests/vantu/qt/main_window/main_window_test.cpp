// The main window as a person uses it, on the test X server: built, handed the painting core,
// painted on, saved, reopened and closed through its own file dialogs and question.
#include "support/modal_box.h"
#include "support/panels/xtest_pointer.h"
#include "support/stroke/core_stroke_fixture.h"
#include "support/test_env.h"
#include "vantu/qt/main_window/main_window_fixture.h"

#include "common/qt/atomic_file.h"
#include "common/qt/critical_error.h"
#include "common/qt/data_location.h"
#include "common/qt/dbg.h"
#include "common/qt/message_box.h"
#include "common/qt/scoped_guard.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/document_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/dialogs/dialog_effect_blur.h"
#include "vantu/qt/dialogs/dialog_effect_glow.h"
#include "vantu/qt/dialogs/dialog_polygon_filler.h"
#include "vantu/qt/dialogs/dialog_preferences.h"
#include "vantu/qt/dialogs/dialog_processing.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/qt/main_window.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

TEST_F(MainWindowTest, ConstructionBuildsTheDocksDialogsAndFileDialogs)
{
    testing::internal::CaptureStdout();
    MainWindow window;
    std::string const out = testing::internal::GetCapturedStdout();
    for (char const* line : {"../src/vantu/qt/main_window:MainWindow(): Timer t1 ",
                             "../src/vantu/qt/main_window:MainWindow(): Timer t9 ",
                             "../src/vantu/qt/main_window:MainWindow(): Timer t13 ",
                             "../src/vantu/qt/main_window:createDockWindows(): Timer t4 ",
                             "../src/vantu/qt/main_window:createDialogs(): Timer t6e "})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The file dialogs wait for their first use, which makes all six.
    EXPECT_TRUE(window.findChildren<QFileDialog*>().isEmpty());
    EXPECT_EQ(out.find("createDialogs(): Timer t7 "), std::string::npos);
    testing::internal::CaptureStdout();
    window.GetImportFileDialog();
    std::string const made = testing::internal::GetCapturedStdout();
    EXPECT_EQ(window.findChildren<QFileDialog*>().size(), 6);
    for (char const* line : {"../src/vantu/qt/main_window:createDialogs(): Timer t7 ",
                             "../src/vantu/qt/main_window:createDialogs(): Timer t12a ",
                             "../src/vantu/qt/main_window:createDialogs(): Timer t13 "})
        EXPECT_NE(made.find(line), std::string::npos) << line;

    EXPECT_EQ(window.size(), QSize(1270, 690));
    EXPECT_EQ(window.windowTitle(), "Vantu Zezuver 3"); // no size before the core
    EXPECT_EQ(window.centralWidget(), window.GetGLWidget());
    EXPECT_EQ(message_box_parent(), &window);

    struct Dock
    {
        char const* title;
        char const* name;
        Qt::DockWidgetArea area;
    };
    std::vector<Dock> const docks = {{"Tools", "DockTools", Qt::LeftDockWidgetArea},
                                     {"Palette", "DockGradients", Qt::RightDockWidgetArea},
                                     {"Brushes", "DockBrushes", Qt::RightDockWidgetArea},
                                     {"Layers", "DockLayers", Qt::RightDockWidgetArea}};
    ASSERT_EQ(window.GetDocks().size(), docks.size());
    for (std::size_t i = 0; i < docks.size(); ++i) {
        QDockWidget* dock = window.GetDocks()[i];
        EXPECT_EQ(dock->windowTitle(), docks[i].title);
        EXPECT_EQ(dock->objectName(), docks[i].name);
        EXPECT_EQ(window.dockWidgetArea(dock), docks[i].area) << docks[i].title;
        EXPECT_EQ(dock->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        EXPECT_EQ(dock->features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                        QDockWidget::DockWidgetFloatable);
    }
    EXPECT_EQ(window.GetDocks()[0]->widget(), window.GetPanelControls());
    EXPECT_EQ(window.GetDocks()[1]->widget(), window.GetPanelGradients());

    for (QDialog* dialog : window.findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_FALSE(dialog->isVisible()) << dialog->metaObject()->className();
        EXPECT_EQ(dialog->parentWidget(), &window) << dialog->metaObject()->className();
    }

    QString const pictures = QDir(GetPicturesLocation()).absolutePath();
    struct FileDialog
    {
        QFileDialog* dialog;
        char const* caption;
        QStringList filters;
        QFileDialog::AcceptMode mode;
        char const* suffix;
        bool sheet;
        char const* selected; // empty: none
    };
    // The export filters end in ";;", which the dialog reads as a last, empty filter.
    QStringList const images = {"Image Files (*.png *.jpg *.bmp *.tif)", ""};
    std::vector<FileDialog> const dialogs = {
        {window.GetExportCanvasFileDialog(), "Export", images, QFileDialog::AcceptSave, "png", false, ""},
        {window.GetExportLayerFileDialog(), "Export selected layer", images, QFileDialog::AcceptSave, "png",
         false, ""},
        {window.GetOpenFileDialog(),
         "Open",
         {"All supported formats (*.vpa *.psd *.png *.jpg *.bmp *.tif)", "Vantu Zezuver Files (*.vpa)",
          "Image Files (*.psd *.png *.jpg *.bmp *.tif)"},
         QFileDialog::AcceptOpen,
         "vpa",
         true,
         ""},
        {window.GetImportFileDialog(), "Import", {images[0]}, QFileDialog::AcceptOpen, "png", true, ""},
        {window.GetSaveAsFileDialog(),
         "Save as",
         {"Vantu Zezuver Files (*.vpa)", "Photoshop Image (*.psd)", "PNG Image (*.png)", "JPEG Image (*.jpg)",
          "BMP Image (*.bmp)", "TIFF Image (*.tif)"},
         QFileDialog::AcceptSave,
         "",
         true,
         "VantuArtwork.vpa"},
        {window.GetExportSvgFileDialog(),
         "Export Layer to SVG",
         {"Scalable Vector Graphics (*.svg)"},
         QFileDialog::AcceptSave,
         "",
         true,
         "VantuArtwork.svg"},
    };
    for (FileDialog const& d : dialogs) {
        ASSERT_NE(d.dialog, nullptr) << d.caption;
        EXPECT_EQ(d.dialog->windowTitle(), d.caption);
        EXPECT_EQ(d.dialog->nameFilters(), d.filters) << d.caption;
        EXPECT_EQ(d.dialog->acceptMode(), d.mode) << d.caption;
        EXPECT_EQ(d.dialog->defaultSuffix(), d.suffix) << d.caption;
        EXPECT_EQ(d.dialog->windowModality(), d.sheet ? Qt::WindowModal : Qt::NonModal) << d.caption;
        EXPECT_EQ(d.dialog->parentWidget(), &window) << d.caption;
        EXPECT_EQ(d.dialog->directory().absolutePath(), pictures) << d.caption;
        EXPECT_FALSE(d.dialog->isVisible()) << d.caption;
        if (d.selected[0])
            EXPECT_EQ(QFileInfo(d.dialog->selectedFiles().value(0)).fileName(), d.selected) << d.caption;
    }
}

TEST_F(MainWindowTest, HandOverGivesThePanelsTheCoreAndTheTitleItsSize)
{
    testing::internal::CaptureStdout();
    auto window = Start();
    std::string const out = testing::internal::GetCapturedStdout();
    std::size_t const first = out.find("PainterArtworkInitialized()\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("PainterArtworkInitialized()\n", first + 1), std::string::npos) << "once per artwork";
    EXPECT_NE(out.find("../src/vantu/qt/main_window:PainterCoreInitialized(): Timer t7 "), std::string::npos);
    EXPECT_NE(out.find("../src/vantu/qt/main_window:PainterArtworkInitialized(): Timer t1 "),
              std::string::npos);
    EXPECT_EQ(window->windowTitle(), Title());
    EXPECT_TRUE(window->GetPanelGradients()->IsInitialized());
    EXPECT_TRUE(window->GetPanelControls()->isEnabled());
    PainterQtInterface* painter = &Core(*window).Painter();
    EXPECT_EQ(window->findChild<DialogPolygonFiller*>()->mpPainter, painter);
    EXPECT_EQ(window->findChild<DialogEffectBlur*>()->mpPainter, painter);
    EXPECT_EQ(window->findChild<DialogEffectGlow*>()->mpPainter, painter);
    EXPECT_EQ(window->findChild<DialogPreferences*>()->mpPainter, painter);
}

TEST_F(MainWindowTest, TitleAndSaveAsPreselectionFollowTheFileSavedStateAndSize)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QFileDialog* saveAs = window->GetSaveAsFileDialog();
    struct Case
    {
        QString file;
        bool saved;
        int boundary;
        QString title;
        QString filter; // selected in Save As afterwards
    };
    std::vector<Case> const cases = {
        {"", true, 70, Title(), "Vantu Zezuver Files (*.vpa)"},
        {"", false, 70, Title(), "Vantu Zezuver Files (*.vpa)"}, // untitled: never "*"
        {"/art/Sketch.vpa", false, 70, Title(800, 600, "Sketch.vpa*"), "Vantu Zezuver Files (*.vpa)"},
        {"/art/Sketch.vpa", true, 70, Title(800, 600, "Sketch.vpa"), "Vantu Zezuver Files (*.vpa)"},
        {"/art/Sketch.psd", true, 0, Title(940, 740, "Sketch.psd"), "Photoshop Image (*.psd)"},
        // The JPEG filter lists only "jpg": the selection stays.
        {"/art/x.jpeg", true, 0, Title(940, 740, "x.jpeg"), "Photoshop Image (*.psd)"},
        {"/art/Shot.PNG", true, 0, Title(940, 740, "Shot.PNG"), "PNG Image (*.png)"},
    };
    for (Case const& c : cases) {
        core.Painter().SetIsSaved(c.saved);
        core.Painter().GetCanvas()->mSafeBoundary = c.boundary;
        window->UpdateWindowTitle(c.file);
        EXPECT_EQ(window->windowTitle(), c.title) << c.file.toStdString();
        EXPECT_EQ(window->GetFileName(), c.file);
        EXPECT_EQ(saveAs->selectedNameFilter(), c.filter) << c.file.toStdString();
        QString const name = c.file.isEmpty() ? "VantuArtwork.vpa" : QFileInfo(c.file).fileName();
        EXPECT_EQ(QFileInfo(saveAs->selectedFiles().value(0)).fileName(), name);
        // The SVG proposal never names the artwork file itself.
        QString const svg =
            c.file.isEmpty() ? "VantuArtwork.svg" : QFileInfo(c.file).completeBaseName() + ".svg";
        EXPECT_EQ(QFileInfo(window->GetExportSvgFileDialog()->selectedFiles().value(0)).fileName(), svg);
    }
}

TEST_F(MainWindowTest, FirstChangeAfterASaveMarksTheTitleLaterChangesLeaveIt)
{
    auto window = Start();
    QString const path = vz_test::ScratchDir() + "/FirstChange.vpa";
    window->SaveFile(path);
    // The save runs after a pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == Title(800, 600, "FirstChange.vpa"); },
                                WAIT_CAP_MS));
    PaintStroke(*window);
    EXPECT_EQ(window->windowTitle(), Title(800, 600, "FirstChange.vpa*"));
    window->setWindowTitle("left alone");
    PaintStroke(*window, 60);
    EXPECT_EQ(window->windowTitle(), "left alone");
}

TEST_F(MainWindowTest, SaveAsCompletesAMissingSuffixFromTheFilterOnly)
{
    auto window = Start();
    QString const folder = vz_test::ScratchDir() + "/suffixes";
    QDir().mkpath(folder);
    struct Case
    {
        QString typed;
        QString filter;
        QString written;
        QByteArray format; // the image library's name for what was written; empty: the artwork file
    };
    std::vector<Case> const cases = {
        {"Drawing", "Photoshop Image (*.psd)", "Drawing.psd", "psd"},
        {"Drawing", "JPEG Image (*.jpg)", "Drawing.jpg", "jpeg"},
        {"Drawing.PNG", "JPEG Image (*.jpg)", "Drawing.PNG", "png"},
        {"Drawing2", "Vantu Zezuver Files (*.vpa)", "Drawing2.vpa", ""},
    };
    for (Case const& c : cases) {
        QFileDialog* dialog = window->GetSaveAsFileDialog();
        window->SaveFileAs();
        Wait();
        ASSERT_TRUE(dialog->isVisible());
        dialog->selectNameFilter(c.filter);
        TypeFileName(dialog, folder + "/" + c.typed);
        QString const written = folder + "/" + c.written;
        // The file is put in place whole once written; under load that may take a while.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return QFile::exists(written) &&
                       QSettings().value("open_save_file_path").toString() == folder;
            },
            WAIT_CAP_MS))
            << c.written.toStdString();
        if (!c.format.isEmpty() && c.format != "psd")
            EXPECT_EQ(QImageReader(written).format(), c.format) << c.written.toStdString();
        EXPECT_EQ(QSettings().value("open_save_file_path").toString(), folder);
        QFile::remove(written);
    }
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
}

TEST_F(MainWindowTest, FailedSaveChangesNothingAndSkipsTheContinuation)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const folder = vz_test::ScratchDir() + "/save_failures";
    QDir().mkpath(folder);
    QFile blocker(folder + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString const current = folder + "/Current.vpa";
    window->SaveFile(current);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFileName() == current; }, WAIT_CAP_MS));
    QByteArray const currentBytes = ReadAll(current);
    PaintStroke(*window);
    QString const title = window->windowTitle();

    struct Case
    {
        QString path;
        QString message; // the whole message, or its start when it ends in "\n\nError: "
    };
    std::vector<Case> const cases = {
        {folder + "/blocker/Art.vpa",
         "Unable to save the file into '" + folder + "/blocker/Art.vpa'.\n\nError: "},
        {folder + "/blocker/Art.png",
         "Unable to save the file into '" + folder + "/blocker/Art.png'.\n\nError: "},
        {folder + "/Art.qqq", "Unable to save the file into '" + folder + "/Art.qqq'."},
    };
    for (Case const& c : cases) {
        mMessages.clear();
        bool continued = false;
        window->SaveFile(c.path, [&continued] { continued = true; });
        // The save runs after a pass and its message after the next one.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !mMessages.isEmpty(); }, WAIT_CAP_MS));
        Wait();
        ASSERT_EQ(mMessages.size(), 1) << c.path.toStdString();
        if (c.message.endsWith("Error: "))
            EXPECT_TRUE(mMessages[0].startsWith(c.message)) << mMessages[0].toStdString();
        else
            EXPECT_EQ(mMessages[0], c.message);
        EXPECT_FALSE(continued);
        EXPECT_FALSE(core.Painter().IsSaved());
        EXPECT_FALSE(core.Painter().IsSavedInArtworkFormat());
        EXPECT_EQ(window->GetFileName(), current);
        EXPECT_EQ(window->windowTitle(), title);
        EXPECT_EQ(ReadAll(current), currentBytes);
        EXPECT_FALSE(QFile::exists(folder + "/Art.qqq"));
    }
}

TEST_F(MainWindowTest, RefusedOpenKeepsTheArtworkAndAFailedLoaderLeavesItUntitled)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const folder = vz_test::ScratchDir() + "/open_failures";
    QDir().mkpath(folder + "/elsewhere");
    QString const original = folder + "/Original.vpa";
    window->SaveFile(original);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFileName() == original; }, WAIT_CAP_MS));
    PaintStroke(*window);
    QString const title = window->windowTitle();
    int const history = core.Painter().GetActions()->GetCount();

    // A missing file: the message, nothing else changed, but the dialogs moved there.
    MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
    window->OpenArtwork(folder + "/elsewhere/Missing.vpa");
    // Its message comes after the pass that opened, on a loaded machine later than soon.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !mMessages.isEmpty(); }, WAIT_CAP_MS));
    Wait();
    ASSERT_EQ(mMessages.size(), 1);
    EXPECT_EQ(mMessages[0], "File does not exist: '" + folder + "/elsewhere/Missing.vpa'.");
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_EQ(core.Painter().GetActions()->GetCount(), history);
    EXPECT_FALSE(core.Painter().IsSaved());
    EXPECT_EQ(window->GetOpenFileDialog()->directory().absolutePath(), folder + "/elsewhere");

    // A loader that fails: what it made stays, untitled and unsaved; Save asks for a name and
    // the original keeps its bytes.
    QByteArray const originalBytes = ReadAll(original);
    mMessages.clear();
    g_document_load_result_hook = [](bool) { return false; };
    window->OpenArtwork(original);
    // Its message comes after the pass that opened, on a loaded machine later than soon.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !mMessages.isEmpty(); }, WAIT_CAP_MS));
    Wait();
    g_document_load_result_hook = nullptr;
    ASSERT_EQ(mMessages.size(), 1);
    EXPECT_EQ(mMessages[0], "Unable to load the artwork.");
    EXPECT_EQ(window->GetFileName(), QString());
    EXPECT_FALSE(core.Painter().IsSaved());
    EXPECT_FALSE(core.Painter().IsSavedInArtworkFormat());
    EXPECT_EQ(window->windowTitle(), Title());
    Key(*window, Qt::Key_S);
    EXPECT_TRUE(window->GetSaveAsFileDialog()->isVisible());
    window->GetSaveAsFileDialog()->reject();
    EXPECT_EQ(ReadAll(original), originalBytes);
}

TEST_F(MainWindowTest, CloseQuestionFollowsLayersAndFlags)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const plain = "Do you want to save changes?";
    QString const note =
        "Do you want to save changes?\n\nNote: You should save it in .vpa format to keep all "
        "artwork data.";
    struct Row
    {
        int layers;
        bool saved;
        bool artworkFormat;
        QString question; // empty: closes without asking
    };
    std::vector<Row> const rows = {
        {1, false, true, plain}, {1, true, false, ""},   {2, false, true, plain},
        {2, true, true, ""},     {2, true, false, note},
    };
    struct Answer
    {
        int button;
        bool continues;
    };
    // Yes on an untitled artwork shows Save As: the continuation waits for that save.
    std::vector<Answer> const answers = {{DialogQuestion::Yes, false},
                                         {DialogQuestion::No, true},
                                         {DialogQuestion::Cancel, false},
                                         {0, false}};
    for (Row const& row : rows)
        for (Answer const& answer : answers) {
            core.SetupNewArtwork(
                100, 80,
                [&core, &row] {
                    for (int i = 0; i < row.layers; ++i)
                        core.Painter().GetLayerManager()->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                },
                false);
            core.Painter().SetIsSaved(row.saved);
            core.Painter().SetSavedInArtworkFormat(row.artworkFormat);
            QString asked;
            MainWindow::sAskHook = [&](QString const& question) {
                asked = question;
                return answer.button;
            };
            bool continued = false;
            window->CloseArtwork([&continued] { continued = true; });
            std::string const name = std::to_string(row.layers) + (row.saved ? " saved" : " changed") +
                                     (row.artworkFormat ? " vpa" : " other") + " answer " +
                                     std::to_string(answer.button);
            // The close runs after a pass: it either asks or goes on.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty() || continued; }, WAIT_CAP_MS))
                << name << ": neither asked nor went on";
            EXPECT_EQ(asked, row.question) << name;
            EXPECT_EQ(continued, row.question.isEmpty() || answer.continues) << name;
            window->GetSaveAsFileDialog()->reject();
        }
}

TEST_F(MainWindowTest, ClosingTheWindowAsksThenStoresTheWindowState)
{
    QString const folder = vz_test::ScratchDir() + "/closing";
    enum Reply
    {
        CANCEL,
        NO,
        YES_SAVED,
        YES_FAILED
    };
    struct Case
    {
        bool changed;
        Reply reply;
        bool closes;
    };
    std::vector<Case> const cases = {
        {false, CANCEL, true},   {true, CANCEL, false},     {true, NO, true},
        {true, YES_SAVED, true}, {true, YES_FAILED, false},
    };
    for (Case const& c : cases) {
        QSettings().clear();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder + "/art");
        auto window = Start();
        CanvasCore& core = Core(*window);
        window->SaveFile(folder + "/art/Piece.vpa");
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window->GetFileName() == folder + "/art/Piece.vpa"; }, WAIT_CAP_MS));
        if (c.changed)
            core.Painter().SetIsSaved(false);
        if (c.reply == YES_FAILED) {
            // The folder becomes a file: the silent save into it fails.
            QDir(folder + "/art").removeRecursively();
            QFile blocker(folder + "/art");
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        MainWindow::sAskHook = [&c](QString const&) {
            return int(c.reply == CANCEL ? DialogQuestion::Cancel
                       : c.reply == NO   ? DialogQuestion::No
                                         : DialogQuestion::Yes);
        };
        window->close();
        std::string const name =
            std::string(c.changed ? "changed" : "pristine") + " reply " + std::to_string(c.reply);
        // Waits on the close's effect (the window gone and its state stored, or the failed
        // save said); then a moment for anything it should not have done.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (c.closes)
                    return !window->isVisible() && QSettings().contains("mainwindow/windowState");
                return c.reply != YES_FAILED || !mMessages.isEmpty();
            },
            WAIT_CAP_MS))
            << name;
        Wait(300);
        EXPECT_EQ(window->isVisible(), !c.closes) << name;
        QSettings settings;
        EXPECT_EQ(settings.contains("mainwindow/windowState"), c.closes) << name;
        EXPECT_EQ(settings.contains("mainwindow/fullscreen"), c.closes) << name;
        if (c.reply == YES_FAILED)
            EXPECT_EQ(mMessages.size(), 1) << name;
        mMessages.clear();
        MainWindow::sAskHook = nullptr;
    }
}

TEST_F(MainWindowTest, WindowStateComesBackAndGarbageIsIgnored)
{
    struct Case
    {
        char const* name;
        std::function<void(QSettings&)> store;
        bool fullScreen;
    };
    std::vector<Case> const cases = {
        {"empty", [](QSettings&) {}, false},
        {"garbage",
         [](QSettings& s) {
             s.setValue("mainwindow/geometry", QByteArray("not a geometry"));
             s.setValue("mainwindow/windowState", QByteArray(64, '\x7f'));
         },
         false},
        {"full screen", [](QSettings& s) { s.setValue("mainwindow/fullscreen", true); }, true},
    };
    for (Case const& c : cases) {
        QSettings().clear();
        {
            QSettings settings;
            c.store(settings);
        }
        MainWindow window;
        EXPECT_EQ(window.isFullScreen() || window.windowState().testFlag(Qt::WindowFullScreen), c.fullScreen)
            << c.name;
        EXPECT_FALSE(window.windowState().testFlag(Qt::WindowMaximized)) << c.name;
        if (!c.fullScreen)
            EXPECT_EQ(window.size(), QSize(1270, 690)) << c.name;
        EXPECT_EQ(window.dockWidgetArea(window.GetDocks()[0]), Qt::LeftDockWidgetArea) << c.name;
    }
}

TEST_F(MainWindowTest, AKeyTypedIntoADockReachesTheCanvasOnce)
{
    auto window = Start();
    int pressed = 0;
    QObject::connect(&Core(*window), &CanvasCore::EventPressFromGlWidgetChanged,
                     [&pressed](QKeyEvent const& e) {
                         if (e.key() == Qt::Key_X)
                             ++pressed;
                     });
    window->GetPanelControls()->setFocus();
    QTest::keyClick(window->GetPanelControls(), Qt::Key_X);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed > 0; }, WAIT_CAP_MS))
        << "the key never reached the canvas";
    // Then a moment for a second delivery.
    Wait(50);
    EXPECT_EQ(pressed, 1);
}

TEST_F(MainWindowTest, CommandLineOptions)
{
    struct Case
    {
        char const* name;
        QStringList args;
        bool debugCleared;
        int replays; // replay jobs that ran (each refuses its missing file with a message)
    };
    std::vector<Case> const cases = {
        {"none", {"app"}, false, 0},
        {"both", {"app", "-replay-mouse", "none.rec", "-disable-debug"}, true, 1},
        {"both reversed", {"app", "-disable-debug", "-replay-mouse", "none.rec"}, true, 1},
        {"file named like the option", {"app", "-replay-mouse", "-disable-debug"}, false, 1},
        {"other capitals", {"app", "-Disable-debug", "-replay-mouseX", "x"}, false, 0},
        {"trailing replay", {"app", "-replay-mouse"}, false, 0},
    };
    auto window = Start();
    for (Case const& c : cases) {
        Dbg::GetInstance()->mDebugEnabled = true;
        mMessages.clear();
        window->ParseArgs(c.args);
        // Each replay refuses its missing file in a message of its own, queued; then a moment
        // for any message too many.
        EXPECT_TRUE(QTest::qWaitFor([&] { return mMessages.size() >= c.replays; }, WAIT_CAP_MS)) << c.name;
        Wait(150);
        EXPECT_EQ(Dbg::GetInstance()->mDebugEnabled, !c.debugCleared) << c.name;
        EXPECT_EQ(mMessages.size(), c.replays) << c.name << ": " << mMessages.join("|").toStdString();
    }
    Dbg::GetInstance()->mDebugEnabled = true;
}

TEST_F(MainWindowTest, AReplayThatPaintsEndsAtTheSaveQuestion)
{
    auto window = Start();
    Canvas* canvas = Core(*window).Painter().GetCanvas();
    QString const recording = vz_test::ScratchDir() + "/paints.rec";
    {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text = QString("%1 %2 0 0 1\n").arg(canvas->GetWidth()).arg(canvas->GetHeight()).toUtf8();
        for (int i = 0; i < 40; ++i) {
            int const x = 200 + 10 * i;
            text += QString("%1 300 %2 300 200 300 1 %3\n").arg(x).arg(x - 10).arg(i < 30 ? 1 : 0).toUtf8();
        }
        file.write(text);
    }
    QString asked;
    MainWindow::sAskHook = [&asked](QString const& question) {
        asked = question;
        return int(DialogQuestion::No);
    };
    window->ParseArgs({"app", "-replay-mouse", recording});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, WAIT_CAP_MS)) << "the window stayed";
    EXPECT_EQ(asked, "Do you want to save changes?");
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("|").toStdString();
}

TEST_F(MainWindowTest, ANewUserPaintsSavesAndReopens)
{
    QString const folder = vz_test::ScratchDir() + "/new_user";
    QDir().mkpath(folder);
    QString const saved = folder + "/Stroke.vpa";
    {
        auto window = Start();
        vz_test::Screenshot("main_window_start");
        PaintStroke(*window);
        vz_test::Screenshot("main_window_stroke");
        ASSERT_FALSE(Core(*window).Painter().IsSaved());

        // Ctrl+S on an untitled artwork: the Save As sheet proposes VantuArtwork.vpa.
        Key(*window, Qt::Key_S);
        QFileDialog* sheet = window->GetSaveAsFileDialog();
        ASSERT_TRUE(sheet->isVisible());
        auto* edit = sheet->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "VantuArtwork.vpa");
        vz_test::Screenshot("main_window_save_as_sheet");
        TypeFileName(sheet, folder + "/Stroke");
        // Waits on the effect, not a fixed time: a loaded machine may take longer.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == Title(800, 600, "Stroke.vpa"); },
                                    WAIT_CAP_MS))
            << window->windowTitle().toStdString();
        ASSERT_TRUE(QFile::exists(saved));

        // The next change marks the title; Ctrl+S then saves silently.
        PaintStroke(*window, 80);
        EXPECT_EQ(window->windowTitle(), Title(800, 600, "Stroke.vpa*"));
        Key(*window, Qt::Key_S);
        EXPECT_FALSE(sheet->isVisible());
        // The silent save runs after a pass.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == Title(800, 600, "Stroke.vpa"); },
                                    WAIT_CAP_MS))
            << window->windowTitle().toStdString();
        // Ctrl+W closes without a question: everything is saved.
        bool asked = false;
        MainWindow::sAskHook = [&asked](QString const&) {
            asked = true;
            return int(DialogQuestion::Cancel);
        };
        Key(*window, Qt::Key_W);
        // The close runs after a pass.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible() || asked; }, WAIT_CAP_MS));
        EXPECT_FALSE(asked);
        EXPECT_FALSE(window->isVisible());
        MainWindow::sAskHook = nullptr;
    }
    {
        auto window = Start();
        // The save question as a person sees it, over a changed artwork; Cancel keeps it.
        PaintStroke(*window);
        set_message_sink(mPreviousSink);
        auto question = vz_test::ArmModal([](QWidget* modal) {
            vz_test::Screenshot("main_window_save_question");
            auto* dialog = qobject_cast<DialogQuestion*>(modal);
            if (dialog) {
                dialog->mResult = DialogQuestion::No;
                dialog->accept();
            }
        });
        Key(*window, Qt::Key_O);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return question->driven && window->GetOpenFileDialog()->isVisible(); }, WAIT_CAP_MS))
            << "asked " << question->driven;
        // An open error, as shown.
        QFileDialog* open = window->GetOpenFileDialog();
        ASSERT_TRUE(open->isVisible());
        vz_test::Screenshot("main_window_open_sheet");
        TypeFileName(open, folder + "/Missing.vpa");
        auto error = vz_test::ArmModal([](QWidget* modal) {
            vz_test::Screenshot("main_window_open_error");
            modal->close();
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return bool(error->driven); }, WAIT_CAP_MS))
            << "no open error shown";
        set_message_sink([this](MessageKind::Enum, QString const& text) { mMessages << text; });

        MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
        Key(*window, Qt::Key_O);
        ASSERT_TRUE(QTest::qWaitFor([&] { return open->isVisible(); }, WAIT_CAP_MS))
            << mMessages.join("|").toStdString();
        // With the suffix: the toolkit's dialog adds its default suffix only when the whole path
        // has no dot, and the test run's temporary folder has one.
        TypeFileName(open, folder + "/Stroke.vpa");
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == Title(800, 600, "Stroke.vpa"); },
                                    WAIT_CAP_MS))
            << window->windowTitle().toStdString();
        vz_test::Screenshot("main_window_reopened");
        LayerManager* stack = Core(*window).Painter().GetLayerManager();
        ASSERT_EQ(stack->GetLayerCount(), 2);
        // Every layer and the composite equal what the file holds.
        for (int i = 0; i <= stack->GetLayerCount(); ++i) {
            bool const isLayer = i < stack->GetLayerCount();
            QString const entry = isLayer ? QString("layer%1.png").arg(i) : QString("canvas.png");
            QByteArray png;
            ASSERT_TRUE(ArtworkFile::OpenArtworkEntry(saved, entry, png)) << entry.toStdString();
            QImage const stored = QImage::fromData(png, "png").convertToFormat(QImage::Format_ARGB32);
            Image const& image = isLayer ? *dynamic_cast<LayerBitmap&>(*stack->GetLayerAt(i)).GetImage()
                                         : *Core(*window).Painter().GetCanvas()->GetImage();
            QImage shown(image.GetWidth(), image.GetHeight(), QImage::Format_ARGB32);
            artwork_format::image_to_argb32(image, &shown);
            ASSERT_EQ(shown.size(), stored.size()) << entry.toStdString();
            int differing = 0;
            int worst = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    QRgb const a = shown.pixel(x, y);
                    QRgb const b = stored.pixel(x, y);
                    if (a == b)
                        continue;
                    ++differing;
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                }
            if (isLayer) {
                EXPECT_EQ(differing, 0) << entry.toStdString();
            } else {
                // The generative brush can leave a pixel whose colour exceeds its alpha; the
                // file keeps it clamped, so the reopened composite may differ there by a step.
                EXPECT_LE(worst, 1) << entry.toStdString();
                EXPECT_LE(differing, 16) << entry.toStdString();
            }
        }
        EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("|").toStdString();
    }
}

// Every layer's pixels, bottom to top.
std::vector<QByteArray> LayerPixels(CanvasCore& core)
{
    std::vector<QByteArray> out;
    LayerManager* stack = core.Painter().GetLayerManager();
    for (int i = 0; i < stack->GetLayerCount(); ++i) {
        Image const& image = *dynamic_cast<LayerBitmap&>(*stack->GetLayerAt(i)).GetImage();
        out.emplace_back(reinterpret_cast<char const*>(image.GetPixels()),
                         image.GetWidth() * image.GetHeight() * 4);
    }
    return out;
}

// A grey PSD with a grey colour profile: Ctrl+S writes it back, grey with its profile, while the
// artwork is grey; once colour is on it Ctrl+S shows Save As proposing an artwork file beside it,
// and the grey file keeps its bytes.
TEST_F(MainWindowTest, CtrlSOnAGreyPsdWithColourOnItAsksForAName)
{
    QString const folder = vz_test::ScratchDir() + "/grey_psd";
    QDir().mkpath(folder);
    QString const path = folder + "/Grey.psd";
    // Its header, an empty tag table, and the grey colour space at byte 16.
    QByteArray profile(132, '\0');
    profile.replace(0, 4, QByteArray::fromHex("00000084")).replace(12, 8, "mntrGRAY").replace(36, 4, "acsp");
    {
        // The blank artwork is grey.
        vz_stroke::CoreStrokeFixture other(400, 300, 0);
        PsdFile psd(&other.GetCore().Painter());
        psd.Export(path, WrittenColour{ColourMode::GREY, profile});
    }
    auto greyWithProfile = [&] {
        QByteArray const bytes = ReadAll(path);
        return bytes.mid(24, 2) == QByteArray::fromHex("0001") && bytes.contains(profile);
    };
    ASSERT_TRUE(greyWithProfile());

    auto window = Start();
    window->OpenArtwork(path);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->windowTitle() == Title(400, 300, "Grey.psd"); }, WAIT_CAP_MS))
        << mMessages.join("|").toStdString();
    // The brush's black is grey: Save writes the file again, grey.
    PaintStroke(*window);
    QByteArray const blank = ReadAll(path);
    Key(*window, Qt::Key_S);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadAll(path) != blank; }, WAIT_CAP_MS));
    EXPECT_TRUE(greyWithProfile());
    EXPECT_FALSE(window->GetSaveAsFileDialog()->isVisible());

    // Red on the current layer.
    PaintRedRect(Core(*window), BoundingBox<int>{20, 20, 120, 90});
    QByteArray const grey = ReadAll(path);
    Key(*window, Qt::Key_S);
    QFileDialog* saveAs = window->GetSaveAsFileDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveAs->isVisible(); }, WAIT_CAP_MS));
    EXPECT_EQ(QFileInfo(saveAs->selectedFiles().value(0)).fileName(), "Grey.vpa");
    vz_test::Screenshot("main_window_grey_psd_save_as");
    saveAs->reject();
    EXPECT_EQ(ReadAll(path), grey);
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("\n").toStdString();
}

// The artwork on the canvas when a PSD open began comes back after the program died: untitled,
// unsaved, with the file dialogs still in the user's folder.
TEST_F(MainWindowTest, AfterACrashTheRecoveryBringsBackTheArtworkOfTheLastCopy)
{
    QString const folder = vz_test::ScratchDir() + "/recovery";
    QDir().mkpath(folder);
    QString const psdPath = folder + "/Picture.psd";
    {
        vz_stroke::CoreStrokeFixture other(64, 48, 0);
        ArtworkFile artwork(&other.GetCore().Painter());
        PsdFile psd(&other.GetCore().Painter());
        save_document(&other.GetCore().Painter(), artwork, psd, psdPath);
    }
    QByteArray const psdBytes = ReadAll(psdPath);
    ASSERT_FALSE(psdBytes.isEmpty());
    AutoSaver* saver = AutoSaver::GetInstance();
    std::vector<QByteArray> painted;
    {
        auto window = Start();
        PaintStroke(*window);
        // The stroke's trail can still be fading in the passes after its undo step.
        painted = LayerPixels(Core(*window));
        for (int i = 0; i < 30; ++i) {
            Wait(200);
            std::vector<QByteArray> now = LayerPixels(Core(*window));
            if (now == painted)
                break;
            painted = std::move(now);
        }
        // The copy is made inside the open, with no pass between this read and it.
        painted = LayerPixels(Core(*window));
        MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
        window->OpenArtwork(psdPath);
        // The open runs a pass or two later.
        bool const opened = QTest::qWaitFor(
            [&] { return window->windowTitle() == Title(64, 48, "Picture.psd"); }, WAIT_CAP_MS);
        MainWindow::sAskHook = nullptr;
        ASSERT_TRUE(opened) << window->windowTitle().toStdString() << " "
                            << mMessages.join("|").toStdString();
        ASSERT_TRUE(saver->Exists());
        // The window goes as in a crash: nothing removes the copy.
    }
    // As the artwork file stores them: a stroke can leave a colour channel above its pixel's
    // alpha, which the file's straight colours hold as full intensity, that is, as the alpha.
    for (QByteArray& layer : painted)
        for (int p = 0; p + 3 < layer.size(); p += 4)
            for (int c = 0; c < 3; ++c)
                layer[p + c] = static_cast<char>(std::min(static_cast<unsigned char>(layer[p + c]),
                                                          static_cast<unsigned char>(layer[p + 3])));
    QByteArray const copyBytes = ReadAll(saver->GetFileName());
    QSettings().setValue("open_save_file_path", folder);

    QString title;
    QString text;
    auto question = vz_test::ArmModal([&](QWidget* modal) {
        vz_test::Screenshot("main_window_recovery_question");
        title = modal->windowTitle();
        for (QLabel* label : modal->findChildren<QLabel*>())
            text += label->text();
        if (auto* dialog = qobject_cast<DialogQuestion*>(modal)) {
            dialog->mResult = DialogQuestion::Yes;
            dialog->accept();
        }
    });
    auto window = Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return question->driven; }, WAIT_CAP_MS));
    // The recovery opens the copy in a later pass; the bytes that differ are counted below.
    EXPECT_TRUE(QTest::qWaitFor([&] { return LayerPixels(Core(*window)) == painted; }, WAIT_CAP_MS))
        << "the copy's layers never came back";
    EXPECT_EQ(title, "Vantu Zezuver");
    EXPECT_TRUE(
        text.contains("It seems that Vantu Zezuver crashed unexpectedly or another instance is running."))
        << text.toStdString();
    std::vector<QByteArray> const recovered = LayerPixels(Core(*window));
    ASSERT_EQ(recovered.size(), painted.size());
    for (std::size_t i = 0; i < painted.size(); ++i) {
        int differing = 0;
        for (int b = 0; b < std::min(recovered[i].size(), painted[i].size()); ++b)
            differing += recovered[i][b] != painted[i][b];
        EXPECT_EQ(differing, 0) << "layer " << i << " sizes " << recovered[i].size() << " "
                                << painted[i].size();
    }
    EXPECT_EQ(window->windowTitle(), Title(800, 600));
    EXPECT_FALSE(Core(*window).Painter().IsSaved());
    EXPECT_FALSE(Core(*window).Painter().IsSavedInArtworkFormat());
    EXPECT_EQ(QSettings().value("open_save_file_path").toString(), folder);
    vz_test::Screenshot("main_window_recovered");

    // Save goes to Save As in the user's folder, never beside the copy.
    Key(*window, Qt::Key_S);
    QFileDialog* sheet = window->GetSaveAsFileDialog();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->directory().absolutePath(), folder);
    sheet->reject();
    Wait();
    EXPECT_EQ(ReadAll(saver->GetFileName()), copyBytes);
    EXPECT_EQ(ReadAll(psdPath), psdBytes);
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("|").toStdString();

    // Once the copy is gone (a clean quit), the next start asks nothing.
    window.reset();
    saver->Remove();
    EXPECT_FALSE(QFileInfo::exists(saver->GetFolder()));
    int asked = 0;
    MainWindow::sAskHook = [&asked](QString const&) {
        ++asked;
        return int(DialogQuestion::No);
    };
    window = Start();
    Wait(200);
    EXPECT_EQ(asked, 0);
}

TEST(MainWindowApplication, AReplayThatChangesNothingEndsTheApplicationByItself)
{
    QString const folder = vz_test::ScratchDir() + "/application";
    QDir().mkpath(folder + "/home");
    QString const recording = folder + "/still.rec";
    {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text = "940 740 0 0 1\n";
        for (int i = 0; i < 20; ++i)
            text += QString("%1 300 %1 300 0 0 1 0\n").arg(200 + 5 * i).toUtf8();
        file.write(text);
    }
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", folder + "/home");
    environment.insert("XDG_DATA_HOME", folder + "/home/data");
    environment.insert("XDG_CONFIG_HOME", folder + "/home/config");
    environment.insert("VZ_WEB_SITE", "http://127.0.0.1:9");
    application.setProcessEnvironment(environment);
    application.setProcessChannelMode(QProcess::MergedChannels);
    application.start(VZ_APPLICATION, {"-replay-mouse", recording});
    ASSERT_TRUE(application.waitForStarted(10000));
    bool const finished = application.waitForFinished(60000);
    if (!finished)
        application.kill();
    ASSERT_TRUE(finished) << application.readAll().right(2000).toStdString();
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0);
    EXPECT_TRUE(application.readAll().contains("PainterArtworkInitialized()"));
}

TEST_F(MainWindowTest, AFailingPartEndsTheConstructionWithTheInitialisationMessage)
{
    // The canvas widget's first own allocation fails.
    GLWidget::sAllocationHook = [] { throw std::bad_alloc(); };
    std::string text;
    try {
        MainWindow window;
    } catch (critical_error const& e) {
        text = e.what();
    }
    GLWidget::sAllocationHook = nullptr;
    EXPECT_EQ(text, "Unable to initialize the application.\n\nError: Not enough memory");
}

TEST_F(MainWindowTest, ResizesStoreTheGeometryOnlyInANormalWindowAndLeavingMaximizedFitsTheView)
{
    auto window = Start();
    Viewport* viewport = Core(*window).Painter().GetViewport();
    auto stored = [] { return QSettings().value("mainwindow/geometry").toByteArray(); };
    // A resize as the window system reports it (QWidget::resize would leave the maximized state).
    // The window takes a resize in the canvas loop's next pass.
    auto resized = [&window](int width, int height) {
        QResizeEvent event(QSize(width, height), window->size());
        QApplication::sendEvent(window.get(), &event);
        EXPECT_TRUE(Settle(Core(*window)));
    };

    QSettings().remove("mainwindow/geometry");
    resized(1100, 650);
    QByteArray const normal = stored();
    ASSERT_FALSE(normal.isEmpty());

    for (Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
        window->setWindowState(state);
        QSettings().remove("mainwindow/geometry");
        resized(1200, 700);
        EXPECT_TRUE(stored().isEmpty()) << state;
    }

    // Leaving maximized fits the view once: a zoom set afterwards stays.
    window->setWindowState(Qt::WindowMaximized);
    resized(1210, 710);
    viewport->SetScale(3.0f);
    EXPECT_TRUE(Settle(Core(*window)));
    float const zoomed = viewport->mScale;
    window->setWindowState(Qt::WindowNoState);
    resized(1000, 640);
    EXPECT_NE(viewport->mScale, zoomed);
    viewport->SetScale(3.0f);
    EXPECT_TRUE(Settle(Core(*window)));
    resized(1010, 650);
    EXPECT_FLOAT_EQ(viewport->mScale, zoomed);
    EXPECT_FALSE(stored().isEmpty());
}

namespace {

// The share of the pixels of area (global) that two screen pictures have alike.
double AlikeShare(QImage const& a, QImage const& b, QRect const& area)
{
    QRect const inside = area & a.rect() & b.rect();
    if (inside.isEmpty())
        return 0;
    qint64 alike = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            alike += a.pixel(x, y) == b.pixel(x, y) ? 1 : 0;
    return static_cast<double>(alike) / (static_cast<double>(inside.width()) * inside.height());
}

QImage ScreenPicture()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// A resize of the window with a box up, seen on the screen: where the picture of the ink was,
// where it was once the canvas had followed (still under the box), and the passes between.
struct ResizeUnderBox
{
    QRect before;
    QRect during;
    int passes = 0;
};

// Grows the window by grow while box is up and waits for the picture of the ink shown centred
// in the grown canvas; the screen is saved as the screenshot of that name.
ResizeUnderBox ResizeWithBoxUp(MainWindow& window, QColor const& ink, QSize const& grow, QString const& name)
{
    GLWidget* canvas = window.GetGLWidget();
    int passes = 0;
    QMetaObject::Connection const counting =
        QObject::connect(&canvas->GetCore(), &CanvasCore::MainLoopEnd, [&passes] { ++passes; });
    ResizeUnderBox seen;
    seen.before = ShownColourBox(canvas, ink);
    window.resize(window.size() + grow);
    // Waits on the effect: the picture shown centred in the grown canvas.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QRect const now = ShownColourBox(canvas, ink);
            return !now.isEmpty() && now.left() - seen.before.left() == grow.width() / 2 &&
                   now.top() > seen.before.top();
        },
        WAIT_CAP_MS))
        << name.toStdString() << ": the canvas did not follow the resize under the box";
    seen.during = ShownColourBox(canvas, ink);
    seen.passes = passes;
    QObject::disconnect(counting);
    vz_test::Screenshot(name);
    return seen;
}

// The next modal box: the resize under it (seen filled in), then the key that answers it.
std::shared_ptr<vz_test::ModalResult> ResizeUnderNextBox(MainWindow& window, QColor const& ink,
                                                         QSize const& grow, QString const& name,
                                                         Qt::Key answer, ResizeUnderBox* seen)
{
    return vz_test::ArmModal(
        [&window, ink, grow, name, answer, seen](QWidget* box) {
            *seen = ResizeWithBoxUp(window, ink, grow, name);
            QTest::keyClick(box, answer);
        },
        120000);
}

// The picture is where the canvas showed it under the box, moved as the resize moves it. The
// box may cover the picture's lower part: its other edges tell where it is.
void ExpectFollowed(ResizeUnderBox const& seen, QRect const& after, QSize const& grow)
{
    ASSERT_FALSE(seen.before.isEmpty());
    EXPECT_GT(seen.passes, 0) << "passes run while the box is up";
    EXPECT_EQ(seen.during.topLeft(), after.topLeft()) << "the picture was at its new place under the box";
    EXPECT_EQ(seen.during.right(), after.right());
    EXPECT_EQ(after.left() - seen.before.left(), grow.width() / 2);
    EXPECT_GT(after.top(), seen.before.top());
}

// Waits for the screen to show the picture's top left where it was under the box; the whole
// place is checked afterwards.
void WaitUntilShownAsUnderTheBox(GLWidget* canvas, QColor const& ink, ResizeUnderBox const& seen)
{
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ShownColourBox(canvas, ink).topLeft() == seen.during.topLeft(); }, WAIT_CAP_MS))
        << "the picture not where it was under the box";
}

// Fills a rectangle of the current layer with the ink, as a pass does.
void PaintInk(CanvasCore& core, QColor const& ink)
{
    auto* layer = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetCurrentLayer());
    ASSERT_NE(layer, nullptr);
    layer->GetImage()->FillRectangle(60, 60, 160, 120,
                                     Image::Pixel{static_cast<unsigned char>(ink.red()),
                                                  static_cast<unsigned char>(ink.green()),
                                                  static_cast<unsigned char>(ink.blue()), 255});
    core.Painter().GetLayerManager()->RecompositeAll();
}

// The ink on the bitmap layer and, on a vector layer above it, a stroke drawn through the
// window by the fixture's stroke; returns that layer, null when the stroke did not end on it.
LayerEditable* InkUnderAVectorStroke(MainWindow& window, QColor const& ink,
                                     void (*paint_stroke)(MainWindow&, int, int))
{
    CanvasCore& core = window.GetGLWidget()->GetCore();
    core.Painter().AddFixedEvent(
        [&core, ink] {
            PaintInk(core, ink);
            core.Painter().GetLayersModel()->CreateNewLayer(LayerType::VECTOR, 0);
        },
        false);
    if (!Settle(core))
        return nullptr;
    paint_stroke(window, 0, 16);
    if (!QTest::qWaitFor([&] { return !core.GetPendingStroke().GetEditable(); }, WAIT_CAP_MS))
        return nullptr;
    return dynamic_cast<LayerEditable*>(core.Painter().GetLayerManager()->GetCurrentLayer());
}

} // namespace

// A box raised after a pass (the note after an open) is up while the window is resized: the
// canvas goes on drawing under it, and the picture is at its new place before the box closes,
// where it stays once it has.
TEST_F(MainWindowTest, UnderTheNoteAfterAPassTheCanvasFollowsAResize)
{
    set_message_sink({});
    auto window = Start();
    CanvasCore& core = Core(*window);
    GLWidget* canvas = window->GetGLWidget();
    QColor const ink(20, 110, 40);
    QSize const grow(300, 160);
    ResizeUnderBox seen;
    auto result =
        ResizeUnderNextBox(*window, ink, grow, "main_window_resize_under_the_note", Qt::Key_Return, &seen);
    // The picture and its note as an open gives them: changed in a pass, said in it.
    core.Painter().AddFixedEvent(
        [&core, ink] {
            PaintInk(core, ink);
            show_information_message("A word on what the file held.");
        },
        false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return result->driven && !QApplication::activeModalWidget(); }, 150000));
    EXPECT_FALSE(result->timedOut);
    ASSERT_TRUE(Settle(core));
    WaitUntilShownAsUnderTheBox(canvas, ink, seen);
    ExpectFollowed(seen, ShownColourBox(canvas, ink), grow);
}

// A press on a vector layer that holds a stroke asks whether to discard it. The question is
// up while the window is resized: the canvas goes on drawing under it and shows the picture
// at its new place. Cancel keeps the stroke, and that press paints nothing.
TEST_F(MainWindowTest, UnderTheDiscardQuestionTheCanvasFollowsAResize)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    GLWidget* canvas = window->GetGLWidget();
    QColor const ink(20, 110, 40);
    QSize const grow(300, 160);
    LayerEditable* layer = InkUnderAVectorStroke(*window, ink, &PaintStroke);
    ASSERT_NE(layer, nullptr);
    std::vector<EditorPoint> const points = layer->mpPath->mPoints;
    ASSERT_FALSE(points.empty());
    int const steps = core.Painter().GetActions()->GetCount();

    // Cancel keeps the stroke.
    ResizeUnderBox seen;
    auto result = ResizeUnderNextBox(*window, ink, grow, "main_window_resize_under_the_discard_question",
                                     Qt::Key_Escape, &seen);
    vz_test::xtest_move(canvas->mapToGlobal(canvas->rect().center()) + QPoint(60, 120));
    Wait(60);
    vz_test::xtest_left_button(true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return result->driven && !QApplication::activeModalWidget(); }, 150000));
    vz_test::xtest_left_button(false);
    EXPECT_FALSE(result->timedOut);
    ASSERT_TRUE(Settle(core));
    WaitUntilShownAsUnderTheBox(canvas, ink, seen);
    ExpectFollowed(seen, ShownColourBox(canvas, ink), grow);
    ASSERT_EQ(layer, core.Painter().GetLayerManager()->GetCurrentLayer());
    ASSERT_EQ(points.size(), layer->mpPath->mPoints.size());
    EXPECT_EQ(points.back().x, layer->mpPath->mPoints.back().x);
    EXPECT_EQ(steps, core.Painter().GetActions()->GetCount());
}

// The processing dialog of a polygon-fill re-render is up while the window is resized: the
// canvas goes on drawing under it and shows the picture at its new place. A worker stands in for
// the repaint thread and holds the pass until the resize under the dialog has been seen.
TEST_F(MainWindowTest, UnderTheProcessingDialogTheCanvasFollowsAResize)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    GLWidget* canvas = window->GetGLWidget();
    QColor const ink(20, 110, 40);
    QSize const grow(300, 160);
    ASSERT_NE(InkUnderAVectorStroke(*window, ink, &PaintStroke), nullptr);
    ASSERT_TRUE(Settle(core));
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !thread->IsRunning(); }, WAIT_CAP_MS));
    auto fill_polygons = [&core, thread](bool on) {
        ThreadBase::Locker lock(thread);
        core.Objects()
            .brushVantu->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS)
            ->SetValue(on);
    };
    fill_polygons(true);

    ResizeUnderBox seen;
    QWidget* box = nullptr;
    std::atomic<bool> resized{false};
    auto result = vz_test::ArmModal(
        [&](QWidget* modal) {
            box = modal;
            seen = ResizeWithBoxUp(*window, ink, grow, "main_window_resize_under_the_processing_dialog");
            // The pass ends; its end closes the dialog.
            resized = true;
        },
        120000);
    std::thread worker([thread, &resized] {
        emit thread->RepaintStarted();
        while (!resized)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        emit thread->RepaintFinished(false, false, false);
    });
    bool const driven = QTest::qWaitFor([&] { return result->driven; }, 150000);
    resized = true;
    bool const closed = QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 60000);
    worker.join();
    fill_polygons(false);
    ASSERT_TRUE(driven);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(result->timedOut);
    EXPECT_EQ(box, canvas->GetDialogProcessing());
    ASSERT_TRUE(Settle(core));
    WaitUntilShownAsUnderTheBox(canvas, ink, seen);
    ExpectFollowed(seen, ShownColourBox(canvas, ink), grow);
}

// A save through the window: what the closed Save dialog covered is repainted before the save
// starts, and a busy cursor shows while it saves and goes with it.
TEST_F(MainWindowTest, TheSaveRepaintsTheWindowFirstAndShowsABusyCursor)
{
    QString const folder = vz_test::ScratchDir() + "/save_feedback";
    QDir().mkpath(folder);
    auto window = Start();
    PaintStroke(*window);
    Key(*window, Qt::Key_S);
    QFileDialog* sheet = window->GetSaveAsFileDialog();
    ASSERT_TRUE(sheet->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    Wait(300);
    QRect const sheetArea = sheet->frameGeometry();
    QImage const withSheet = ScreenPicture();
    // The probe runs inside the save, once the file is written and before it is put in place:
    // no event is handled between the start of the save and there.
    QImage atSave;
    int cursorAtSave = -1;
    g_atomic_file_before_check = [&](QString const&) {
        if (atSave.isNull()) {
            atSave = ScreenPicture();
            cursorAtSave = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1;
        }
    };
    ScopedGuard unhook([] { g_atomic_file_before_check = nullptr; });
    TypeFileName(sheet, folder + "/Feedback");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->windowTitle() == Title(800, 600, "Feedback.vpa"); }, 60000));
    ASSERT_TRUE(Settle(Core(*window)));
    Wait(300);
    QImage const after = ScreenPicture();
    vz_test::SaveScreenshot(QPixmap::fromImage(withSheet), "main_window_save_sheet_before");
    vz_test::SaveScreenshot(QPixmap::fromImage(atSave), "main_window_save_at_start");
    ASSERT_FALSE(atSave.isNull());
    EXPECT_EQ(cursorAtSave, int(Qt::WaitCursor));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor goes with the save";
    // Where the dialog was, the picture at the save's start is the window's, not the dialog's.
    double const likeTheWindow = AlikeShare(atSave, after, sheetArea);
    double const likeTheDialog = AlikeShare(atSave, withSheet, sheetArea);
    EXPECT_GT(likeTheWindow, 0.95) << likeTheDialog;
    EXPECT_LT(likeTheDialog, likeTheWindow - 0.2);
}
