// The elapsed-time helper and the timing lines: seconds, whatever the clock, and the line's
// words, which the start-up logs are searched by.
#include "common/qt/elapsed.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <sstream>

namespace {

// A start that lies `ago` in the past on the clock: at least that many seconds have gone by
// since, and (generously) not an hour more.
template <typename Clock>
float SecondsSinceAgo(std::chrono::milliseconds ago)
{
    return seconds_since(Clock::now() - ago);
}

TEST(Elapsed, SecondsSinceOnEitherClock)
{
    using std::chrono::milliseconds;
    struct Case
    {
        char const* clock;
        milliseconds ago;
        float seconds;
    } const cases[] = {
        {"system", milliseconds(0), 0.0f},      {"system", milliseconds(1500), 1.5f},
        {"system", milliseconds(90000), 90.0f}, {"steady", milliseconds(0), 0.0f},
        {"steady", milliseconds(250), 0.25f},   {"steady", milliseconds(3600000), 3600.0f},
    };
    for (Case const& c : cases) {
        float const got = std::string(c.clock) == "system"
                              ? SecondsSinceAgo<std::chrono::system_clock>(c.ago)
                              : SecondsSinceAgo<std::chrono::steady_clock>(c.ago);
        EXPECT_GE(got, c.seconds * (1.0f - 1e-6f)) << c.clock << " " << c.ago.count() << " ms";
        EXPECT_LT(got, c.seconds + 3600.0f) << c.clock << " " << c.ago.count() << " ms";
    }
}

// Captures what the timer writes on standard output.
class CoutCapture
{
public:
    CoutCapture()
        : mOld(std::cout.rdbuf(mText.rdbuf()))
    {}
    ~CoutCapture() { std::cout.rdbuf(mOld); }
    QString Text() const { return QString::fromStdString(mText.str()); }

private:
    std::ostringstream mText;
    std::streambuf* mOld;
};

TEST(Elapsed, TimingLinesNameSourceRoutineAndMarker)
{
    CoutCapture capture;
    {
        SetupStepTimer widget("GLWidget");
        widget.Line("1");
        SetupStepTimer main("main", "../src/vantu/qt/main.cpp");
        main.Line("12a");
        main.Restart();
        main.Line("13");
    }
    QStringList const lines = capture.Text().split('\n', Qt::SkipEmptyParts);
    QStringList const expected = {R"(^\.\./src/vantu/qt/glwidget:GLWidget\(\): Timer t1 duration: (\S+)$)",
                                  R"(^\.\./src/vantu/qt/main\.cpp:main\(\): Timer t12a duration: (\S+)$)",
                                  R"(^\.\./src/vantu/qt/main\.cpp:main\(\): Timer t13 duration: (\S+)$)"};
    ASSERT_EQ(lines.size(), expected.size()) << capture.Text().toStdString();
    for (int i = 0; i < lines.size(); ++i) {
        QRegularExpressionMatch const m = QRegularExpression(expected[i]).match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        bool number = false;
        double const seconds = m.captured(1).toDouble(&number);
        EXPECT_TRUE(number && seconds >= 0.0 && seconds < 3600.0) << lines[i].toStdString();
    }
}

} // namespace
