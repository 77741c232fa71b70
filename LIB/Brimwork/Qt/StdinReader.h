#ifndef BRIMWORK_STDINREADER_H
#define BRIMWORK_STDINREADER_H

// CStdinReader: lines typed on standard input become MessageReceived
// signals (empty lines none), served by the thread's event loop.

#include <QObject>
#include <QString>

class QSocketNotifier;
class QTextStream;

class CStdinReader : public QObject
{
    Q_OBJECT

public:
    explicit CStdinReader(QObject* Parent = nullptr);
    ~CStdinReader() override;

signals:
    void MessageReceived(QString Message);

private slots:
    // One line per notification; at the end of input the notifier is
    // turned off, as descriptor 0 would otherwise report readable for ever.
    void _OnStdinReceived();

private:
    QTextStream* m_pStream;
    QSocketNotifier* m_pNotifier;  // reading on descriptor 0
};

#endif
