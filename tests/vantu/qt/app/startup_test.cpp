#include <gtest/gtest.h>

#include "common/qt/critical_error.h"
#include "common/qt/data_location.h"
#include "common/qt/message_box.h"
#include "common/qt/qt_helpers.h"
#include "support/modal_box.h"
#include "timing_lines.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/app/application.h"
#include "vantu/qt/app/run_application.h"
#include "vantu/qt/app/user_data_folders.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/qt/dialogs/dialog_info.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"
#include "vantu/qt/panels/layers_view.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileOpenEvent>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// Each start-up runs in a process of its own: this binary again, with only the child test of
// that name enabled and VZ_STARTUP_CHILD set. The child prints what it saw on standard output.
namespace {

bool is_child()
{
    return !qEnvironmentVariableIsEmpty("VZ_STARTUP_CHILD");
}

void say(QString const& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Every message box becomes a line.
void print_boxes()
{
    set_message_sink([](MessageKind::Enum, QString const& text) { say("BOX: " + text); });
}

[[noreturn]] void run_and_exit(StartupHooks const& hooks)
{
    static char name[] = "vantu_zezuver";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    print_boxes();
    int const status = RunApplication(argc, argv, hooks);
    say(QString("STATUS %1").arg(status));
    std::exit(status);
}

// Closes the window once the condition holds (or after a generous deadline).
void close_when(MainWindow& window, std::function<bool()> condition)
{
    auto* poll = new QTimer(&window);
    QElapsedTimer deadline;
    deadline.start();
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, condition, deadline] {
        if (condition() || deadline.elapsed() > 60000) {
            poll->stop();
            say("TITLE: " + window.windowTitle());
            window.close();
        }
    });
    poll->start(50);
}

// Whether the window has shown the new artwork for ms: a few frames of the canvas main loop
// have run by then. shown starts when the artwork first shows.
bool showing_artwork_for(MainWindow const& window, QElapsedTimer& shown, qint64 ms)
{
    if (!window.isVisible() || !window.windowTitle().contains("800 x 600"))
        return false;
    if (!shown.isValid())
        shown.start();
    return shown.elapsed() >= ms;
}

struct ChildResult
{
    int status = -1;
    QString output;
};

// Runs the child test StartupChild.<name> in a new home, with the news service at a closed port.
ChildResult run_child(char const* name)
{
    char pattern[] = "/tmp/vz-startup-XXXXXX";
    QByteArray base = qgetenv("TMPDIR");
    QString const home = QDir(base.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(base))
                             .filePath(QString("startup-%1-%2").arg(name).arg(getpid()));
    (void)pattern;
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    QString const command =
        QString("env VZ_STARTUP_CHILD=1 HOME='%1' XDG_DATA_HOME='%1/data' XDG_CONFIG_HOME='%1/config' "
                "VZ_WEB_SITE=http://127.0.0.1:9 /proc/%2/exe --gtest_filter=StartupChild.%3 2>&1")
            .arg(home)
            .arg(getpid())
            .arg(name);
    ChildResult result;
    FILE* pipe = popen(command.toLocal8Bit().constData(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    QByteArray output;
    while (std::size_t const n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, int(n));
    int const raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.output = QString::fromUtf8(output);
    QDir(home).removeRecursively();
    return result;
}

} // namespace

// The children. Skipped unless started by run_child.

TEST(StartupChild, EarlyFileOpen)
{
    if (!is_child())
        GTEST_SKIP();
    QString const picture = QDir::homePath() + "/early.png";
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(picture);
    StartupHooks hooks;
    hooks.mAfterApplication = [picture](Application& application) {
        QCoreApplication::postEvent(&application, new QFileOpenEvent(picture));
    };
    hooks.mBeforeExec = [](Application&, MainWindow& window) {
        close_when(window, [&window] { return window.windowTitle().contains("early.png"); });
    };
    // A close question (should the open leave unsaved changes) is answered No.
    MainWindow::sAskHook = [](QString const&) { return int(DialogQuestion::No); };
    hooks.mGuardedStart = [](Application&) { say("GUARDED"); };
    run_and_exit(hooks);
}

TEST(StartupChild, StyledWindow)
{
    if (!is_child())
        GTEST_SKIP();
    StartupHooks hooks;
    // The splash closes at the first pass after the window shows.
    hooks.mGuardedStart = [](Application&) { QSettings().setValue("splash/timeout", 0); };
    hooks.mBeforeExec = [](Application&, MainWindow& window) {
        // The one dialog the window builds only when it asks.
        new DialogQuestion(QString(), QString(), DialogQuestion::Yes, DialogQuestion::Yes, &window);
        QStringList names;
        QSet<QString> classes;
        QList<QObject*> objects = window.findChildren<QObject*>();
        objects << &window;
        for (QObject* object : objects) {
            if (!object->objectName().isEmpty())
                names << object->objectName();
            for (QMetaObject const* meta = object->metaObject(); meta; meta = meta->superClass())
                classes.insert(meta->className());
        }
        say("NAMES: " + names.join(' '));
        say("CLASSES: " + QStringList(classes.values()).join(' '));
        close_when(window, [&window] {
            static QElapsedTimer shown;
            if (!showing_artwork_for(window, shown, 1500))
                return false;
            say("SCREENSHOT: " + vz_test::Screenshot("startup_main_window"));
            return true;
        });
    };
    run_and_exit(hooks);
}

// For the end-to-end test: where the widgets it clicks sit on this screen, by object name.
TEST(StartupChild, Geometry)
{
    if (!is_child())
        GTEST_SKIP();
    StartupHooks hooks;
    hooks.mBeforeExec = [](Application&, MainWindow& window) {
        close_when(window, [&window] {
            if (!window.windowTitle().contains("800 x 600"))
                return false;
            QList<QWidget*> widgets = window.findChildren<QWidget*>();
            for (QWidget* widget : widgets) {
                // The canvas by its class: it has no name of its own.
                bool const canvas = qstrcmp(widget->metaObject()->className(), "GLWidget") == 0;
                if ((widget->objectName().isEmpty() && !canvas) || !widget->isVisible())
                    continue;
                QPoint const topLeft = widget->mapToGlobal(QPoint(0, 0));
                say(QString("GEOM %1 %2 %3 %4 %5")
                        .arg(canvas ? QString("GLWidget") : widget->objectName())
                        .arg(topLeft.x())
                        .arg(topLeft.y())
                        .arg(widget->width())
                        .arg(widget->height()));
            }
            return true;
        });
    };
    run_and_exit(hooks);
}

// What the first start's panels list from the seeded folders.
TEST(StartupChild, FirstStartLists)
{
    if (!is_child())
        GTEST_SKIP();
    StartupHooks hooks;
    hooks.mGuardedStart = [](Application&) {
        QSettings().setValue("splash/timeout", 0);
        // This binary has no resources folder beside it: the defaults as the first start
        // seeds them from the executable's.
        for (char const* folder : {"Brushes", "Gradients"})
            copy_directory(QString(VZ_RESOURCES_DIR) + "/" + folder, GetDataLocation() + "/" + folder);
    };
    hooks.mBeforeExec = [](Application&, MainWindow& window) {
        for (QAbstractItemModel* model : window.findChildren<QAbstractItemModel*>())
            say(QString("ROWS %1 %2").arg(model->metaObject()->className()).arg(model->rowCount()));
        close_when(window, [] { return true; });
    };
    run_and_exit(hooks);
}

// A file where the presets folder belongs.
TEST(StartupChild, BrushesFile)
{
    if (!is_child())
        GTEST_SKIP();
    StartupHooks hooks;
    hooks.mGuardedStart = [](Application&) {
        QSettings().setValue("splash/timeout", 0);
        QDir().mkpath(GetDataLocation());
        QFile file(GetDataLocation() + "/Brushes");
        file.open(QIODevice::WriteOnly);
        say("BRUSHES " + file.fileName());
    };
    hooks.mBeforeExec = [](Application&, MainWindow& window) { close_when(window, [] { return true; }); };
    run_and_exit(hooks);
}

// Texts that must show whole under the application's style, sheet and font: the opacity
// column of the layers list and the buttons of the single-stroke question. Each is printed
// with the width its text needs and the width it gets.
TEST(StartupChild, StyledTexts)
{
    if (!is_child())
        GTEST_SKIP();
    StartupHooks hooks;
    hooks.mGuardedStart = [](Application&) { QSettings().setValue("splash/timeout", 0); };
    hooks.mBeforeExec = [](Application&, MainWindow& window) {
        close_when(window, [&window] {
            static QElapsedTimer shown;
            if (!showing_artwork_for(window, shown, 500))
                return false;
            LayerManager* layers = window.GetGLWidget()->GetCore().Painter().GetLayerManager();
            // 128 of 255, as a PSD layer at 50 % comes in, on the top row; the others at 100.
            ParameterFloat* opacity = dynamic_cast<LayerBitmap*>(layers->GetLayerAt(0))
                                          ->mParameters.GetFloat(LayerParameterIds::OPACITY);
            opacity->SetOutputValue(128.0f / 255.0f);
            opacity->ProcessOnChange();
            LayersView* view = window.findChild<LayersView*>();
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                QModelIndex const index = view->model()->index(row, 3);
                QStyleOptionViewItem option;
                option.initFrom(view);
                option.widget = view;
                option.rect = view->visualRect(index);
                option.text = index.data().toString();
                option.features = QStyleOptionViewItem::HasDisplay;
                QStyle* style = view->style();
                // The margins the item text is drawn within, as the common style draws it.
                int const margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
                int const available =
                    style->subElementRect(QStyle::SE_ItemViewItemText, &option, view).width() - 2 * margin;
                say(QString("CELL %1 %2 %3")
                        .arg(option.text)
                        .arg(view->fontMetrics().horizontalAdvance(option.text))
                        .arg(available));
            }
            QTest::qWait(300);
            say("SCREENSHOT: " + vz_test::Screenshot("startup_layers_opacity"));

            DialogInfo question(0, &window);
            vz_test::ArmModal([](QWidget* modal) {
                for (QPushButton* button : modal->findChildren<QPushButton*>()) {
                    QStyleOptionButton option;
                    option.initFrom(button);
                    option.text = button->text();
                    option.icon = button->icon();
                    option.iconSize = button->iconSize();
                    QRect const contents =
                        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
                    int needed = button->fontMetrics().horizontalAdvance(button->text());
                    if (!button->icon().isNull())
                        needed += button->iconSize().width() + 4;
                    say(QString("BUTTON %1 %2 %3 %4")
                            .arg(button->text())
                            .arg(needed)
                            .arg(contents.width())
                            .arg(button->sizeHint().width()));
                }
                say("SCREENSHOT: " + vz_test::Screenshot("startup_single_stroke_question"));
                QTest::keyClick(modal, Qt::Key_Escape);
            });
            question.exec();
            return true;
        });
    };
    run_and_exit(hooks);
}

// A picture named on the command line whose open fails to allocate the new artwork's save
// image, as on a computer short of memory. Its boxes are the real ones, each printed, taken a
// picture of and closed; the window is closed once the boxes have been quiet for a while.
TEST(StartupChild, OpenTooLargeForTheMemory)
{
    if (!is_child())
        GTEST_SKIP();
    static QByteArray picturePath = (QDir::homePath() + "/large.png").toLocal8Bit();
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(Qt::blue);
    image.save(QString::fromLocal8Bit(picturePath));
    say("PICTURE " + QString::fromLocal8Bit(picturePath));
    static bool armed = false;
    // Once, in the open's set-up: the start's own set-ups and the fallback after it succeed.
    g_artwork_failure_hook = [](char const* step, int) {
        if (armed && std::string(step) == "save images") {
            armed = false;
            throw std::bad_alloc();
        }
    };
    static int boxes = 0;
    static QElapsedTimer lastBox;
    static std::function<void(QWidget*)> drive = [](QWidget* modal) {
        ++boxes;
        lastBox.start();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            say("BOX: " + box->text());
        QTest::qWait(300);
        say("SCREENSHOT: " + vz_test::Screenshot(QString("startup_open_too_large_box%1").arg(boxes)));
        QTest::keyClick(modal, Qt::Key_Return);
        // Hidden now: the next poll waits for another box.
        vz_test::ArmModal(drive);
    };
    StartupHooks hooks;
    hooks.mGuardedStart = [](Application&) { QSettings().setValue("splash/timeout", 0); };
    hooks.mBeforeExec = [](Application&, MainWindow& window) {
        armed = true;
        vz_test::ArmModal(drive);
        close_when(window, [&window] {
            if (boxes == 0 || QApplication::activeModalWidget() || lastBox.elapsed() < 2000)
                return false;
            CanvasCore& core = window.GetGLWidget()->GetCore();
            say(QString("LAYERS %1").arg(core.Painter().GetLayerManager()->GetLayerCount()));
            say(QString("SAVED %1").arg(core.Painter().IsSaved() ? "yes" : "no"));
            return true;
        });
    };
    static char name[] = "vantu_zezuver";
    static char* argv[] = {name, picturePath.data(), nullptr};
    int argc = 2;
    int const status = RunApplication(argc, argv, hooks);
    say(QString("STATUS %1").arg(status));
    std::exit(status);
}

TEST(StartupChild, WindowFailsToBuild)
{
    if (!is_child())
        GTEST_SKIP();
    // The canvas widget's first own allocation fails while the window is built.
    GLWidget::sAllocationHook = [] { throw std::bad_alloc(); };
    set_message_sink([](MessageKind::Enum, QString const& text) {
        // The window is gone by now: the box must not take it, or anything it owned, as parent.
        say(QString("PARENT %1").arg(message_box_parent() ? "set" : "none"));
        say(QString("SPLASH %1").arg(QApplication::topLevelWidgets().isEmpty() ? "gone" : "left"));
        say("BOX: " + text);
    });
    static char name[] = "vantu_zezuver";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    int const status = RunApplication(argc, argv, {});
    say(QString("STATUS %1").arg(status));
    std::exit(status);
}

TEST(StartupChild, FatalErrorBeforeTheLoop)
{
    if (!is_child())
        GTEST_SKIP();
    StartupHooks hooks;
    // Delivered in the start-up's first event pass, while the splash shows.
    hooks.mGuardedStart = [](Application& application) {
        QTimer::singleShot(0, &application, [] { throw critical_error("Lost before the loop"); });
    };
    run_and_exit(hooks);
}

TEST(StartupChild, OutOfMemoryWhilePreparingFolders)
{
    if (!is_child())
        GTEST_SKIP();
    StartupHooks hooks;
    hooks.mGuardedStart = [](Application&) { throw std::bad_alloc(); };
    run_and_exit(hooks);
}

TEST(StartupChild, FatalErrorInTheLoop)
{
    if (!is_child())
        GTEST_SKIP();
    StartupHooks hooks;
    hooks.mBeforeExec = [](Application& application, MainWindow&) {
        QTimer::singleShot(100, &application, [] { throw critical_error("The state is lost"); });
    };
    run_and_exit(hooks);
}

namespace {

TEST(StartupTest, AnEarlyFileOpenEventOpensItsArtwork)
{
    if (is_child())
        GTEST_SKIP();
    ChildResult const r = run_child("EarlyFileOpen");
    EXPECT_EQ(r.status, 0) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("STATUS 0")) << r.output.right(3000).toStdString();
    EXPECT_FALSE(r.output.contains("BOX:")) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains(QRegularExpression("TITLE: [^\n]*early.png")))
        << r.output.right(3000).toStdString();
    QStringList expected;
    for (int i = 1; i <= 13; ++i)
        expected << QString("t%1").arg(i);
    EXPECT_EQ(timing_lines(r.output), expected);
}

// The names the stylesheet addresses: "#objectName" and class names that are not Qt's.
void sheet_names(QSet<QString>* objectNames, QSet<QString>* classNames)
{
    QFile file(VZ_STYLESHEET);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QRegularExpression("/\\*.*?\\*/", QRegularExpression::DotMatchesEverythingOption));
    // Selectors only: drop the declaration blocks.
    text.remove(QRegularExpression("\\{[^}]*\\}"));
    QRegularExpressionMatchIterator ids = QRegularExpression("#([A-Za-z_][A-Za-z0-9_]*)").globalMatch(text);
    while (ids.hasNext())
        objectNames->insert(ids.next().captured(1));
    QRegularExpressionMatchIterator words =
        QRegularExpression("(?<![#:A-Za-z0-9_-])([A-Z][A-Za-z0-9_]*)").globalMatch(text);
    while (words.hasNext()) {
        QString const word = words.next().captured(1);
        if (!word.startsWith('Q'))
            classNames->insert(word);
    }
}

QSet<QString> line_set(QString const& output, QString const& prefix)
{
    for (QString const& line : output.split('\n'))
        if (line.startsWith(prefix)) {
            QStringList const words = line.mid(prefix.size()).split(' ', Qt::SkipEmptyParts);
            return QSet<QString>(words.begin(), words.end());
        }
    return {};
}

TEST(StartupTest, TheSheetParsesAndEveryNameItAddressesExistsInTheWindow)
{
    if (is_child())
        GTEST_SKIP();
    QSet<QString> objectNames, classNames;
    sheet_names(&objectNames, &classNames);
    ASSERT_TRUE(objectNames.contains("mpNewBrushControls"));
    ASSERT_TRUE(classNames.contains("GLWidget"));
    ChildResult const r = run_child("StyledWindow");
    EXPECT_EQ(r.status, 0) << r.output.right(3000).toStdString();
    EXPECT_FALSE(r.output.contains("Could not parse")) << r.output.right(3000).toStdString();
    QSet<QString> const names = line_set(r.output, "NAMES: ");
    QSet<QString> const classes = line_set(r.output, "CLASSES: ");
    ASSERT_FALSE(names.isEmpty());
    // Named by the sheet, but built by no part of this program: the About dialog shows no
    // author labels, and no window carries an information label.
    QSet<QString> const unbuilt = {"labelAuthor1", "labelAuthor2", "labelAuthor3", "labelInfo"};
    for (QString const& name : objectNames) {
        if (!unbuilt.contains(name)) {
            EXPECT_TRUE(names.contains(name)) << "object " << name.toStdString();
        }
    }
    for (QString const& name : classNames) {
        EXPECT_TRUE(classes.contains(name)) << "class " << name.toStdString();
    }
    for (QString const& name : unbuilt)
        EXPECT_TRUE(objectNames.contains(name)) << name.toStdString();
    EXPECT_TRUE(r.output.contains("SCREENSHOT: /")) << r.output.right(3000).toStdString();
}

// The presets and gradients carry their records in PNG comments: the first start lists every
// default one.
TEST(StartupTest, TheFirstStartListsTheDefaultPresetsAndGradients)
{
    if (is_child())
        GTEST_SKIP();
    ChildResult const r = run_child("FirstStartLists");
    EXPECT_EQ(r.status, 0) << r.output.right(3000).toStdString();
    struct Case
    {
        char const* model;
        char const* folder;
    };
    for (Case const& c : {Case{"BrushPresetsModel", "Brushes"}, Case{"GradientsModel", "Gradients"}}) {
        int const defaults =
            QDir(QString(VZ_RESOURCES_DIR) + "/" + c.folder).entryList({"*.png"}, QDir::Files).size();
        ASSERT_GT(defaults, 0) << c.folder;
        EXPECT_TRUE(r.output.contains(QString("ROWS %1 %2\n").arg(c.model).arg(defaults)))
            << c.model << "\n"
            << r.output.right(3000).toStdString();
    }
}

// The presets panel reports the folder it cannot make, and the start goes on.
TEST(StartupTest, AFileInThePlaceOfTheBrushesFolderIsReportedOnce)
{
    if (is_child())
        GTEST_SKIP();
    ChildResult const r = run_child("BrushesFile");
    EXPECT_EQ(r.status, 0) << r.output.right(3000).toStdString();
    QRegularExpressionMatch const file = QRegularExpression("BRUSHES ([^\n]+)\n").match(r.output);
    ASSERT_TRUE(file.hasMatch()) << r.output.right(3000).toStdString();
    EXPECT_EQ(r.output.count("BOX: "), 1) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("BOX: Unable to create the Brushes directory '" + file.captured(1) + "'\n"))
        << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("STATUS 0")) << r.output.right(3000).toStdString();
}

// A layer at 50 % shows its whole percentage, and the question's Cancel its whole word.
TEST(StartupTest, TheOpacityColumnAndTheQuestionsButtonsShowTheirWholeTexts)
{
    if (is_child())
        GTEST_SKIP();
    ChildResult const r = run_child("StyledTexts");
    EXPECT_EQ(r.status, 0) << r.output.right(3000).toStdString();
    QStringList cells, buttons;
    for (QString const& line : r.output.split('\n')) {
        QStringList const f = line.split(' ');
        if (f.size() == 4 && f[0] == "CELL") {
            cells << f[1];
            EXPECT_LE(f[2].toInt(), f[3].toInt()) << line.toStdString();
        } else if (f.size() == 5 && f[0] == "BUTTON") {
            buttons << f[1];
            EXPECT_LE(f[2].toInt(), f[3].toInt()) << line.toStdString();
        }
    }
    EXPECT_EQ(cells, (QStringList{"50", "100"})) << r.output.right(3000).toStdString();
    EXPECT_TRUE(buttons.contains("Cancel")) << r.output.right(3000).toStdString();
    EXPECT_EQ(r.output.count("SCREENSHOT: /"), 2) << r.output.right(3000).toStdString();
}

// One box says why, without a member's name, and the window goes on with the empty default
// artwork, untitled and with nothing to save.
TEST(StartupTest, AnOpenThatRunsOutOfMemoryInItsSetUpSaysSoOnceAndLeavesAnEmptyArtwork)
{
    if (is_child())
        GTEST_SKIP();
    ChildResult const r = run_child("OpenTooLargeForTheMemory");
    EXPECT_EQ(r.status, 0) << r.output.right(3000).toStdString();
    QRegularExpressionMatch const picture = QRegularExpression("PICTURE ([^\n]+)\n").match(r.output);
    ASSERT_TRUE(picture.hasMatch()) << r.output.right(3000).toStdString();
    EXPECT_EQ(r.output.count("BOX: "), 1) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("BOX: Unable to open the file '" + picture.captured(1) +
                                  "'.\n\nError: The artwork of 320 x 240 pixels is too large for the memory "
                                  "available.\n"))
        << r.output.right(3000).toStdString();
    EXPECT_FALSE(r.output.contains("isNull")) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("TITLE: Vantu Zezuver 3 | 800 x 600 pixels\n"))
        << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("LAYERS 2\nSAVED yes\n")) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("SCREENSHOT: /")) << r.output.right(3000).toStdString();
}

TEST(StartupTest, AWindowThatCannotBeBuiltEndsWithOneAfterTheSplashIsGone)
{
    if (is_child())
        GTEST_SKIP();
    ChildResult const r = run_child("WindowFailsToBuild");
    EXPECT_EQ(r.status, 1) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("BOX: Unable to initialize the application.\n\nError: Not enough memory\n"))
        << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("PARENT none\nSPLASH gone\n")) << r.output.right(3000).toStdString();
    EXPECT_FALSE(r.output.contains("STATUS")) << r.output.right(3000).toStdString();
}

TEST(StartupTest, AFatalErrorBeforeTheLoopEndsTheStartWithOne)
{
    if (is_child())
        GTEST_SKIP();
    ChildResult const r = run_child("FatalErrorBeforeTheLoop");
    EXPECT_EQ(r.status, 1) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("BOX: Lost before the loop\n")) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("STATUS 1")) << r.output.right(3000).toStdString();
    // No main window was built after it.
    EXPECT_EQ(timing_lines(r.output), (QStringList{"t1", "t2", "t3", "t4", "t5", "t6", "t7"}));
}

TEST(StartupTest, OutOfMemoryInTheStartShowsItAndEndsWithZero)
{
    if (is_child())
        GTEST_SKIP();
    ChildResult const r = run_child("OutOfMemoryWhilePreparingFolders");
    EXPECT_EQ(r.status, 0) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("BOX: Not enough memory\n")) << r.output.right(3000).toStdString();
    EXPECT_EQ(timing_lines(r.output), (QStringList{"t1", "t2", "t3"}));
}

TEST(StartupTest, AFatalErrorInTheLoopEndsWithOne)
{
    if (is_child())
        GTEST_SKIP();
    ChildResult const r = run_child("FatalErrorInTheLoop");
    EXPECT_EQ(r.status, 1) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("BOX: The state is lost\n")) << r.output.right(3000).toStdString();
    EXPECT_TRUE(r.output.contains("STATUS 1")) << r.output.right(3000).toStdString();
}

} // namespace
