// Build-time tool: writes the gradients a new user starts with, listed in a text file, into a
// folder of saved gradients, through the saved gradients' own save so that the files are
// exactly what the palette panel reads back.
//
// Usage: vz_write_default_gradients <list.txt> <folder>
// The folder's PNG files are replaced: the list is the whole content.
#include "vantu/brushes/gradient.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/qt/panels/gradients_model.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <vector>

namespace {

// Far more than a hand-kept list needs.
constexpr qint64 kMaxListBytes = 64 * 1024;

struct ListError
{
    int line;
    QString text;
};

// One line: nine stops (a leading "-" leaves the stop inactive), then the length or "off".
Gradient ParseLine(QString const& line, int lineNumber)
{
    QStringList const fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (fields.size() != Gradient::NUM_COLORS + 1)
        throw ListError{
            lineNumber,
            QStringLiteral("expected nine colours and a length, found %1 fields").arg(fields.size())};
    Gradient gradient(QColor(0, 0, 0, 0));
    for (int i = 0; i < Gradient::NUM_COLORS; ++i) {
        QString name = fields[i];
        bool const active = !name.startsWith(QLatin1Char('-'));
        if (!active)
            name.remove(0, 1);
        QColor const color(name);
        if (!color.isValid())
            throw ListError{lineNumber, QStringLiteral("'%1' is not a colour").arg(fields[i])};
        gradient.SetColor(i, color);
        gradient.SetColorActive(i, active);
    }
    QString const length = fields.last();
    if (length == QLatin1String("off")) {
        gradient.mUseTime = false;
    } else {
        bool ok = false;
        int const value = length.toInt(&ok);
        if (!ok || value < 1 || value > 10)
            throw ListError{lineNumber,
                            QStringLiteral("the length must be 1 to 10 or off, not '%1'").arg(length)};
        gradient.mUseTime = true;
        gradient.mTime = static_cast<float>(value);
    }
    return gradient;
}

std::vector<Gradient> ReadList(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ListError{0, QStringLiteral("cannot open the list: %1").arg(file.errorString())};
    if (file.size() > kMaxListBytes)
        throw ListError{0, QStringLiteral("the list is over %1 bytes").arg(kMaxListBytes)};
    std::vector<Gradient> gradients;
    QTextStream in(&file);
    for (int lineNumber = 1; !in.atEnd(); ++lineNumber) {
        QString const line = in.readLine().trimmed();
        // Colours start with "#" too: a comment is "#" alone or followed by a blank.
        if (line.isEmpty() || line == QLatin1String("#") || line.startsWith(QLatin1String("# ")))
            continue;
        gradients.push_back(ParseLine(line, lineNumber));
    }
    if (gradients.empty())
        throw ListError{0, QStringLiteral("the list holds no gradient")};
    return gradients;
}

} // namespace

int main(int argc, char** argv)
{
    // Previews are pixmaps, which need a GUI application; no screen is wanted at build time.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList const args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: %s <list.txt> <folder>\n", argv[0]);
        return 2;
    }
    QString const listPath = args[1];
    QString const folderPath = args[2];
    try {
        std::vector<Gradient> const gradients = ReadList(listPath);
        QDir folder(folderPath);
        if (!folder.mkpath(QStringLiteral(".")))
            throw ListError{0, QStringLiteral("cannot create the folder '%1'").arg(folderPath)};
        QStringList const old = folder.entryList(QStringList() << QStringLiteral("*.png"), QDir::Files);
        for (QString const& name : old) {
            if (!folder.remove(name))
                throw ListError{0, QStringLiteral("cannot remove the old '%1'").arg(folder.filePath(name))};
        }
        register_png_comment_handler();
        GradientsModel model(folder);
        for (Gradient const& gradient : gradients)
            model.AddGradient(gradient, true);
    } catch (ListError const& e) {
        QString const where = e.line > 0 ? QStringLiteral("%1:%2").arg(listPath).arg(e.line) : listPath;
        std::fprintf(stderr, "%s: %s\n", qPrintable(where), qPrintable(e.text));
        return 1;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(folderPath), e.what());
        return 1;
    }
    return 0;
}
