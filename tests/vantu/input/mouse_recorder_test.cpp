/*
 * Checks that a mouse recording survives the trip through its text file, and that input which
 * breaks the format leaves the recorder in a known state. The fixture gives a test its own
 * temporary folder and swaps in German-style number locales for both the C++ library and Qt, so
 * Save and Load run under formatting that differs from the file's. Tests fill a recorder or write
 * raw bytes, then compare file text, loaded values, the returned warning or the thrown message.
 * Input bytes are also handed to write_corpus_seed under one shared target name.
 */
#include "corpus_seed.h"

#include "common/qt/atomic_file.h"
#include "vantu/input/mouse_recorder.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <locale>
#include <string>

namespace {

// A process locale that writes "1.234,5": the file must not follow it.
struct CommaNumpunct : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds one char of value 3, which means groups of three digits. A stream that
    // picked up this locale would write 1000 as "1.000", and the expected header text would no
    // longer match.
    std::string do_grouping() const override { return "\3"; }
};

class MouseRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If this assertion ends SetUp early, TearDown still runs. The two saved locales were
        // default-constructed as copies of the current ones, so putting them back then changes
        // nothing.
        ASSERT_TRUE(mDir.isValid());
        // The new locale takes ownership of the facet by reference count, so nothing here deletes
        // it. std::locale::global returns the locale it replaces, which TearDown needs.
        mOldStd = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
        // Taken before setDefault, because a default-constructed QLocale is a copy of whatever
        // default is set at that moment.
        mOldQt = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override
    {
        std::locale::global(mOldStd);
        QLocale::setDefault(mOldQt);
    }

    std::string Path(char const* name) const { return mDir.filePath(QString::fromUtf8(name)).toStdString(); }

    std::string Write(char const* name, QByteArray const& bytes) const
    {
        std::string const path = Path(name);
        QFile file(QString::fromStdString(path));
        // EXPECT, not ASSERT: the ASSERT macros return without a value, which does not compile in
        // a function that returns a string.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The QFile is destroyed on return, which flushes and closes it, so the bytes are in the
        // file before the caller loads the path.
        return path;
    }

    static QByteArray Read(std::string const& path)
    {
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QTemporaryDir mDir;
    std::locale mOldStd;
    QLocale mOldQt;
};

Mouse sample(float x, float y, float px, float py, float kx, float ky, bool moved, int button)
{
    Mouse m;
    m.pos = Coord2d<float>{x, y};
    m.pos_prev = Coord2d<float>{px, py};
    m.pos_press = Coord2d<float>{kx, ky};
    m.pos_release = Coord2d<float>{77.0f, 88.0f}; // never written
    m.moved = moved;
    m.button_pressed = button;
    return m;
}

} // namespace

TEST_F(MouseRecorderTest, SavesTheFormatWithFullStopsAndReadsItBackToSixDigits)
{
    MouseRecorder recorder;
    recorder.mCanvasWidth = 1000;
    recorder.mCanvasHeight = 800;
    recorder.mViewOffsetX = -12.25f;
    recorder.mViewOffsetY = 1234567.0f;
    recorder.mViewScale = 1.0f / 3.0f;
    recorder.mSamples.push_back(sample(412.5f, -3.0f, 0.0001f, 2.0f / 3.0f, 1e-7f, 0.0f, true, 1));
    recorder.mSamples.push_back(sample(5.0f, 6.0f, 5.0f, 6.0f, 412.5f, -3.0f, false, 3));
    std::string const path = Path("session.dat");
    recorder.Save(path);

    QByteArray const text = Read(path);
    // The header is width, height, view offset x and y, scale. A sample is pos, pos_prev,
    // pos_press, the moved flag as 0 or 1, then the button. Floats keep six significant digits, so
    // 1234567 becomes 1.23457e+06 and 2/3 becomes 0.666667.
    EXPECT_EQ(QByteArray("1000 800 -12.25 1.23457e+06 0.333333\n"
                         "412.5 -3 0.0001 0.666667 1e-07 0 1 1\n"
                         "5 6 5 6 412.5 -3 0 3\n"),
              text);
    write_corpus_seed(QStringLiteral("fuzz_mouse_recording"), QStringLiteral("two_samples.dat"), text);

    MouseRecorder loaded;
    loaded.mMode = MouseRecorder::REPLAYING;
    loaded.mReplayIndex = 5;
    EXPECT_EQ("", loaded.Load(path));
    EXPECT_EQ(1000, loaded.mCanvasWidth);
    EXPECT_EQ(800, loaded.mCanvasHeight);
    EXPECT_EQ(-12.25f, loaded.mViewOffsetX);
    // 1.23457e+06 reads back as 1234570, three more than the 1234567 that was saved.
    EXPECT_EQ(1234570.0f, loaded.mViewOffsetY);
    EXPECT_EQ(0.333333f, loaded.mViewScale); // the six digits, not the float that was saved
    // ASSERT, because the lines below index both samples.
    ASSERT_EQ(2u, loaded.mSamples.size());
    Mouse const& a = loaded.mSamples[0];
    EXPECT_EQ(412.5f, a.pos.x);
    EXPECT_EQ(-3.0f, a.pos.y);
    EXPECT_EQ(0.0001f, a.pos_prev.x);
    EXPECT_EQ(0.666667f, a.pos_prev.y);
    EXPECT_EQ(1e-7f, a.pos_press.x);
    EXPECT_TRUE(a.moved);
    EXPECT_EQ(1, a.button_pressed);
    // The saved sample held 77 and 88 here; zeros after loading show that the release position is
    // not carried by the file.
    EXPECT_EQ(0.0f, a.pos_release.x);
    EXPECT_EQ(0.0f, a.pos_release.y);
    EXPECT_FALSE(loaded.mSamples[1].moved);
    EXPECT_EQ(3, loaded.mSamples[1].button_pressed);
    // Loading leaves the canvas's mode and index alone.
    EXPECT_EQ(MouseRecorder::REPLAYING, loaded.mMode);
    EXPECT_EQ(5, loaded.mReplayIndex);

    // Saved again, the loaded recording is the same text.
    std::string const again = Path("again.dat");
    // A float can hold any six-digit decimal and print it again unchanged, so rounding happens on
    // the first save and a second one loses nothing more.
    loaded.Save(again);
    EXPECT_EQ(text, Read(again));
}

TEST_F(MouseRecorderTest, AnEmptyRecordingIsTheHeaderAloneAndLoadsWithoutSamples)
{
    MouseRecorder recorder;
    recorder.mCanvasWidth = 3;
    recorder.mCanvasHeight = 2;
    recorder.mViewScale = 2.0f;
    std::string const path = Path("empty.dat");
    recorder.Save(path);
    // The view offsets were not set above; their initial values come out as the two zeros between
    // the height and the scale.
    EXPECT_EQ(QByteArray("3 2 0 0 2\n"), Read(path));
    write_corpus_seed(QStringLiteral("fuzz_mouse_recording"), QStringLiteral("header_only.dat"), Read(path));

    // A second load carries none of the first file's samples.
    MouseRecorder loaded;
    // Four samples are already there, so a Load that appended to the list would leave it
    // non-empty.
    loaded.mSamples.resize(4);
    EXPECT_EQ("", loaded.Load(path));
    EXPECT_TRUE(loaded.mSamples.empty());
    EXPECT_EQ(3, loaded.mCanvasWidth);
}

TEST_F(MouseRecorderTest, AFailedSaveThrowsAndWritesNothing)
{
    MouseRecorder recorder;
    recorder.mCanvasWidth = recorder.mCanvasHeight = 1;
    recorder.mViewScale = 1.0f;
    std::string const path = Path("missing-folder/out.dat");
    // The parent folder does not exist, so the file cannot be created. The type of the exception
    // is left open here.
    EXPECT_ANY_THROW(recorder.Save(path));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(MouseRecorderTest, AHostileRecordingIsRefusedWholeNamingFileAndLine)
{
    struct Case
    {
        char const* name;
        QByteArray bytes; // empty with missing: no file at all
        char const* message;
    };
    QByteArray const good = "10 10 0 0 1\n1 1 1 1 1 1 0 0\n";
    // One byte over the limit. The valid text overwrites the first spaces without changing the
    // length, so the size is what sets this input apart.
    QByteArray huge(static_cast<int>(MouseRecorder::MAX_FILE_SIZE) + 1, ' ');
    huge.replace(0, good.size(), good);
    Case const cases[] = {
        {"missing", QByteArray(), "cannot be read"},
        {"empty", "", "at line 1: the header ends before the canvas width"},
        {"zero_size", "0 0 0 0 1\n", "at line 1: the canvas width is not a whole number from 1 to 65536"},
        {"negative_height", "10 -5 0 0 1\n", "at line 1: the canvas height"},
        {"huge_width", "70000 10 0 0 1\n", "at line 1: the canvas width"},
        {"overflow_width", "99999999999999999999 10 0 0 1\n", "at line 1: the canvas width"},
        {"nan_scale", "10 10 0 0 nan\n", "at line 1: the view scale is not a finite number"},
        {"zero_scale", "10 10 0 0 0\n", "at line 1: the view scale is not above 0"},
        {"negative_scale", "10 10 0 0 -2\n", "at line 1: the view scale is not above 0"},
        {"infinite_offset", "10 10 inf 0 1\n", "at line 1: the view offset x is not a finite number"},
        {"overflow_offset", "10 10 0 1e39 1\n", "at line 1: the view offset y is not a finite number"},
        {"header_cut", "10 10 0\n", "at line 1: the header ends before the view offset y"},
        {"letters_mid_file", good + "2 2 2 2 2 2 0 0\n3 3 x3 3 3 3 0 0\n4 4 4 4 4 4 0 0\n",
         "at line 4: the previous x is not a finite number"},
        {"button_7", good + "2 2 2 2 2 2 0 7\n", "at line 3: the button is not a whole number from 0 to 3"},
        {"moved_2", good + "2 2 2 2 2 2 2 0\n",
         "at line 3: the moved flag is not a whole number from 0 to 1"},
        {"nan_sample", good + "2 2 2 nan 2 2 0 0\n", "at line 3: the previous y is not a finite number"},
        {"comma_decimal", "10 10 0,5 0 1\n", "at line 1: the view offset x"},
        {"over_the_cap", huge, "is larger than 16 MiB"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path =
            QByteArray(c.name) == "missing" ? Path("no-such-file.dat") : Write(c.name, c.bytes);
        // The size limit keeps the input of more than 16 MiB out of the corpus.
        if (c.bytes.size() < 4096)
            write_corpus_seed(QStringLiteral("fuzz_mouse_recording"), QString::fromUtf8(c.name) + ".dat",
                              c.bytes);
        MouseRecorder recorder;
        // Values unlike those in the inputs, so the checks after the refusal can tell an untouched
        // field from one that was partly loaded.
        recorder.mCanvasWidth = 640;
        recorder.mCanvasHeight = 480;
        recorder.mViewOffsetX = 3.0f;
        recorder.mViewScale = 2.0f;
        recorder.mSamples.resize(2);
        try {
            recorder.Load(path);
            // Reached only when Load returns normally. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << "loaded";
        } catch (MouseRecorder::Error const& e) {
            std::string const what = e.what();
            EXPECT_NE(std::string::npos, what.find(path)) << what;
            EXPECT_NE(std::string::npos, what.find(c.message)) << what;
        }
        // After a refusal the two old samples are gone, while the canvas size, offset and scale
        // keep the values from before the call.
        EXPECT_TRUE(recorder.mSamples.empty());
        EXPECT_EQ(640, recorder.mCanvasWidth);
        EXPECT_EQ(480, recorder.mCanvasHeight);
        EXPECT_EQ(3.0f, recorder.mViewOffsetX);
        EXPECT_EQ(2.0f, recorder.mViewScale);
    }
}

TEST_F(MouseRecorderTest, ARecordingCutShortKeepsTheSamplesBeforeTheCutAndSaysSo)
{
    struct Case
    {
        char const* name;
        char const* tail;
        std::size_t samples;
    };
    // A sample has eight fields. Three fields on the last line leave two whole samples, seven
    // leave one, and eight without a line feed are a complete second sample.
    Case const cases[] = {
        {"cut_mid_sample", "1 1 1 1 1 1 0 0\n2 2 2 2 2 2 0 1\n3 3 3", 2},
        {"cut_before_button", "1 1 1 1 1 1 0 0\n2 2 2 2 2 2 1", 1},
        {"complete_without_line_feed", "1 1 1 1 1 1 0 0\n2 2 2 2 2 2 1 2", 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray const bytes = QByteArray("20 10 0 0 1\n") + c.tail;
        write_corpus_seed(QStringLiteral("fuzz_mouse_recording"), QString::fromUtf8(c.name) + ".dat", bytes);
        MouseRecorder recorder;
        // A cut recording is not refused with an exception: Load keeps the whole samples and
        // returns the notice as its result, empty when nothing was cut.
        std::string const warning = recorder.Load(Write(c.name, bytes));
        EXPECT_EQ(c.samples, recorder.mSamples.size());
        EXPECT_EQ(20, recorder.mCanvasWidth);
        // The count alone does not pick out this case, since cut_mid_sample also ends with two
        // samples.
        if (c.samples == 2 && QByteArray(c.name) == "complete_without_line_feed") {
            EXPECT_EQ("", warning);
            EXPECT_EQ(2, recorder.mSamples[1].button_pressed);
        } else {
            EXPECT_NE(std::string::npos, warning.find("ends within the sample at line")) << warning;
        }
    }
}
