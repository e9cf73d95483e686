#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// With VZ_WRITE_CORPUS=1 in the environment, the tests write the inputs of their tables into the
// fuzz targets' seed folders (tests/fuzz/corpus/<target>/), which are committed and replayed.
inline void write_corpus_seed(QString const& target, QString const& name, QByteArray const& data)
{
    if (qEnvironmentVariableIntValue("VZ_WRITE_CORPUS") != 1)
        return;
    QString const dir = QStringLiteral(VZ_CORPUS_ROOT "/") + target;
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}
