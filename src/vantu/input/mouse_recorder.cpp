/*
 * Converts a recording between memory and whitespace-separated text. ToText writes the header and
 * then eight fields per sample, and LoadFromBytes reads them back in the same order, so a change
 * to one needs the same change in the other. Load bounds the file's size and hands its bytes to
 * LoadFromBytes, where Words splits them and Parser checks each word. Values are gathered in
 * locals and reach the members only after the last check that can throw.
 */
#include "vantu/input/mouse_recorder.h"

#include "common/qt/atomic_file.h"
#include "common/qt/qt_helpers.h"

#include <QFile>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <system_error>

namespace {

// std::to_chars ignores the locale, so the decimal separator is a full stop everywhere. Six
// significant digits turn 1234.567 into 1234.57, so a saved and reloaded recording can differ
// slightly. The longest finite results, such as -1.23457e-05, take 12 characters and fit the
// buffer.
void append_float(std::string& out, float value)
{
    char buffer[32];
    std::to_chars_result const result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, result.ptr);
}

// The longest int, -2147483648, takes 11 characters, so the conversion cannot run out of room.
void append_int(std::string& out, int value)
{
    char buffer[16];
    std::to_chars_result const result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whitespace-separated words with the line each starts on.
class Words
{
public:
    // Keeps a reference, and the words handed out are views into the same text, so the text must
    // outlive both.
    explicit Words(std::string const& text)
        : mText(text)
    {}

    // False at the end of the text.
    bool Next(std::string_view& word, int& line)
    {
        // Counting line feeds here is enough, since a word ends at any blank and never contains
        // one.
        while (mPos < mText.size() && is_blank(mText[mPos])) {
            if (mText[mPos] == '\n')
                ++mLine;
            ++mPos;
        }
        // At the end word and line stay as they were, so Parser::Line still gives the line of the
        // last word read.
        if (mPos >= mText.size())
            return false;
        std::size_t const start = mPos;
        while (mPos < mText.size() && !is_blank(mText[mPos]))
            ++mPos;
        word = std::string_view(mText).substr(start, mPos - start);
        line = mLine;
        return true;
    }

private:
    std::string const& mText;
    std::size_t mPos = 0;
    int mLine = 1;
};

// Holds one current word. NextWord moves on; Float and Int only convert the word it fetched, so it
// must have returned true before either is called.
class Parser
{
public:
    Parser(std::string const& bytes, std::string const& fileName)
        : mWords(bytes)
        , mFileName(fileName)
    {}

    // Must throw, not return: Float and Int go straight on to return their value after calling it.
    [[noreturn]] void Fail(int line, std::string const& what) const
    {
        throw MouseRecorder::Error("The recording '" + mFileName + "' is damaged at line " +
                                   std::to_string(line) + ": " + what + ".");
    }

    // False at the end of the text.
    bool NextWord()
    {
        if (!mWords.Next(mWord, mLine))
            return false;
        return true;
    }

    float Float(char const* name) const
    {
        float value = 0.0f;
        char const* const first = mWord.data();
        char const* const last = first + mWord.size();
        std::from_chars_result const result = std::from_chars(first, last, value, std::chars_format::general);
        // The end test refuses trailing characters, as in 1.5x. from_chars accepts inf and nan as
        // numbers, so isfinite is needed to keep them out.
        if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
            Fail(mLine, std::string("the ") + name + " is not a finite number");
        return value;
    }

    int Int(char const* name, int low, int high) const
    {
        int value = 0;
        char const* const first = mWord.data();
        char const* const last = first + mWord.size();
        std::from_chars_result const result = std::from_chars(first, last, value);
        // For 3.5 the conversion stops at the full stop, short of the end, so a fraction is
        // refused rather than cut to 3.
        if (result.ec != std::errc() || result.ptr != last || value < low || value > high)
            Fail(mLine, std::string("the ") + name + " is not a whole number from " + std::to_string(low) +
                            " to " + std::to_string(high));
        return value;
    }

    int Line() const { return mLine; }

private:
    Words mWords;
    std::string const& mFileName;
    std::string_view mWord;
    int mLine = 1;
};

} // namespace

std::string MouseRecorder::ToText() const
{
    std::string text;
    append_int(text, mCanvasWidth);
    text += ' ';
    append_int(text, mCanvasHeight);
    text += ' ';
    append_float(text, mViewOffsetX);
    text += ' ';
    append_float(text, mViewOffsetY);
    text += ' ';
    append_float(text, mViewScale);
    text += '\n';
    for (Mouse const& sample : mSamples) {
        // This order is the one LoadFromBytes assigns values[0] to values[5] by. A whole line may
        // read: 1.5 2 1 2 1 2 1 1.
        for (float value : {sample.pos.x, sample.pos.y, sample.pos_prev.x, sample.pos_prev.y,
                            sample.pos_press.x, sample.pos_press.y}) {
            append_float(text, value);
            text += ' ';
        }
        text += sample.moved ? '1' : '0';
        text += ' ';
        append_int(text, sample.button_pressed);
        text += '\n';
    }
    return text;
}

void MouseRecorder::Save(std::string const& fileName) const
{
    std::string const text = ToText();
    write_file_atomically(QString::fromStdString(fileName),
                          QByteArray(text.data(), static_cast<int>(text.size())));
}

std::string MouseRecorder::LoadFromBytes(std::string const& bytes, std::string const& fileName)
{
    // Cleared before parsing, so a throw leaves no samples of an earlier recording behind.
    mSamples.clear();
    Parser parser(bytes, fileName);

    static char const* const headerNames[] = {"canvas width", "canvas height", "view offset x",
                                              "view offset y", "view scale"};
    int header[2] = {0, 0};
    float view[3] = {0.0f, 0.0f, 0.0f};
    // Words 0 and 1 fill header[0] and header[1]; words 2 to 4 fill view[0] to view[2], so the
    // scale ends up in view[2].
    for (int i = 0; i < 5; ++i) {
        if (!parser.NextWord())
            parser.Fail(parser.Line(), std::string("the header ends before the ") + headerNames[i]);
        if (i < 2)
            header[i] = parser.Int(headerNames[i], 1, MAX_CANVAS_SIDE);
        else
            view[i - 2] = parser.Float(headerNames[i]);
    }
    if (!(view[2] > 0.0f))
        parser.Fail(parser.Line(), "the view scale is not above 0");

    // Nothing is reserved from the file's numbers: the samples grow as they are read, and
    // the file size bounds them.
    std::vector<Mouse> samples;
    std::string warning;
    static char const* const sampleNames[] = {"position x", "position y", "previous x", "previous y",
                                              "press x",    "press y",    "moved flag", "button"};
    for (;;) {
        Mouse sample;
        float values[6] = {};
        int field = 0;
        int sampleLine = 0;
        // The count is tested before NextWord, so the first word of the next sample is not
        // consumed. Samples are split by counting words; line breaks matter only for the line
        // numbers in messages.
        for (; field < 8 && parser.NextWord(); ++field) {
            // Remembered from the first word, because Line moves on if the remaining words stand
            // on later lines.
            if (field == 0)
                sampleLine = parser.Line();
            if (field < 6)
                values[field] = parser.Float(sampleNames[field]);
            else if (field == 6)
                sample.moved = parser.Int(sampleNames[field], 0, 1) == 1;
            else
                sample.button_pressed = parser.Int(sampleNames[field], 0, 3);
        }
        // No word at all means the text ended between samples, the normal end.
        if (field == 0)
            break;
        // One to seven words were left. With three whole samples followed by five words, the three
        // are kept and the warning counts them.
        if (field < 8) {
            warning = "The recording '" + fileName + "' ends within the sample at line " +
                      std::to_string(sampleLine) + "; " + std::to_string(samples.size()) +
                      " samples before it are kept.";
            break;
        }
        sample.pos = Coord2d<float>{values[0], values[1]};
        sample.pos_prev = Coord2d<float>{values[2], values[3]};
        sample.pos_press = Coord2d<float>{values[4], values[5]};
        samples.push_back(sample);
    }

    // Nothing below rejects input any more, so a refused recording leaves the header members as
    // they were.
    mCanvasWidth = header[0];
    mCanvasHeight = header[1];
    mViewOffsetX = view[0];
    mViewOffsetY = view[1];
    mViewScale = view[2];
    mSamples = std::move(samples);
    return warning;
}

std::string MouseRecorder::Load(std::string const& fileName)
{
    // Repeated in LoadFromBytes, but needed here too: the errors below are thrown before that
    // call.
    mSamples.clear();
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw Error("The recording '" + fileName + "' cannot be read: " + file.errorString().toStdString() +
                    ".");
    // Checked before reading, so an oversized file is not pulled into memory. The shift turns
    // bytes into MiB: 16777216 >> 20 is 16.
    if (file.size() > MAX_FILE_SIZE)
        throw Error("The recording '" + fileName + "' is larger than " + std::to_string(MAX_FILE_SIZE >> 20) +
                    " MiB.");
    // One byte past the cap: a file that grew since the size check is refused as well.
    bool tooLarge = false;
    QByteArray const bytes = read_at_most(file, MAX_FILE_SIZE, &tooLarge);
    // A read error has to be caught before parsing, or the partial bytes could pass for a
    // recording cut short.
    if (file.error() != QFileDevice::NoError)
        throw Error("The recording '" + fileName + "' cannot be read: " + file.errorString().toStdString() +
                    ".");
    if (tooLarge)
        throw Error("The recording '" + fileName + "' is larger than " + std::to_string(MAX_FILE_SIZE >> 20) +
                    " MiB.");
    std::string const warning = LoadFromBytes(bytes.toStdString(), fileName);
    if (!warning.empty())
        std::cerr << warning << std::endl;
    return warning;
}
