#pragma once

// Collects the messages Qt prints (qWarning and the like, from any thread) while it lives, and
// passes them on to the handler that was installed before.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace velunt::test {

class QtMessageCapture {
public:
    QtMessageCapture() {
        QMutexLocker lock(&mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&QtMessageCapture::handle);
    }
    ~QtMessageCapture() {
        qInstallMessageHandler(m_previous);
        QMutexLocker lock(&mutex());
        current() = nullptr;
    }
    QtMessageCapture(const QtMessageCapture&) = delete;
    QtMessageCapture& operator=(const QtMessageCapture&) = delete;

    QStringList messages() const {
        QMutexLocker lock(&mutex());
        return m_messages;
    }
    // The messages that contain `part`.
    QStringList containing(const QString& part) const { return messages().filter(part); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (QtMessageCapture* capture = current()) {
                capture->m_messages << message;
                previous = capture->m_previous;
            }
        }
        if (previous) previous(type, context, message);
    }
    static QBasicMutex& mutex() { return s_mutex; }
    static QtMessageCapture*& current() { return s_current; }

    static inline QBasicMutex s_mutex;
    static inline QtMessageCapture* s_current = nullptr;

    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
};

}  // namespace velunt::test
