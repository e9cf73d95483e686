#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Lets a Qt signal run a function: made with the sender as its parent, so it dies with it.
class LambdaConnectorHelper : public QObject
{
    Q_OBJECT

public:
    // signal: a SIGNAL() signature of the sender.
    LambdaConnectorHelper(QObject* sender, char const* signal, std::function<void()> f)
        : QObject(sender)
        , mSignal(QString::fromLatin1(signal))
        , mFunction(std::move(f))
    {
        mConnected = static_cast<bool>(connect(sender, signal, this, SLOT(trigger())));
    }

    bool IsConnected() const { return mConnected; }
    QString const& GetSignal() const { return mSignal; }

public slots:
    void trigger()
    {
        if (mFunction)
            mFunction();
    }

private:
    bool mConnected = false;
    QString mSignal;
    std::function<void()> mFunction;
};
