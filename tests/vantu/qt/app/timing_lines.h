#pragma once

#include <QString>
#include <QStringList>

// The timing lines the start-up prints ("t1", "t2", …), in their order.
inline QStringList timing_lines(QString const& output)
{
    QStringList out;
    for (QString const& line : output.split('\n'))
        if (line.startsWith("../src/vantu/qt/main.cpp:main(): Timer t"))
            out << line.section(' ', 2, 2);
    return out;
}
