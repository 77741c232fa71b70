/*
 * Couples a socket notifier on descriptor 0 to a text stream over stdin: the event loop wakes the
 * slot, which reads and emits.
 */
#include "StdinReader.h"

#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>

namespace
{

const int c_StdinDescriptor = 0;

void PrintLine(const char* Text)
{
    std::printf("%s\n", Text);
    std::fflush(stdout);
}

}

CStdinReader::CStdinReader(QObject* Parent)
    : QObject(Parent),
      m_pStream(new QTextStream(stdin, QIODevice::ReadOnly)),
      m_pNotifier(new QSocketNotifier(c_StdinDescriptor, QSocketNotifier::Read, this))
{
    PrintLine("CStdinReader::CStdinReader");
    if (!connect(m_pNotifier, SIGNAL(activated(int)), this, SLOT(_OnStdinReceived())))
    {
        PrintLine("CStdinReader::CStdinReader failed to connect m_Notifier activated() socket");
    }
}

CStdinReader::~CStdinReader()
{
    PrintLine("CStdinReader::~CStdinReader");
    // Deleting the child first detaches it from this parent, so QObject's destructor does not
    // delete it again.
    delete m_pNotifier;
    delete m_pStream;
}

void CStdinReader::_OnStdinReceived()
{
    const QString line = m_pStream->readLine();
    // Null means no more input; a bare "\n" gives an empty, non-null string and keeps the notifier
    // on.
    if (line.isNull())
    {
        m_pNotifier->setEnabled(false);
        return;
    }
    if (!line.isEmpty())
    {
        emit MessageReceived(line);
    }
}
