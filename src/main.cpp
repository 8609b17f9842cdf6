#include <QApplication>

#ifdef VELUNT_HAVE_APP
#include "app/single_instance_guard.h"
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velunt"));
    QApplication::setDesktopFileName(QStringLiteral("velunt"));
    QApplication::setQuitOnLastWindowClosed(false);
#ifdef VELUNT_HAVE_APP
    // One Velunt per user: a second launch asks the first one to show its window and ends.
    velunt::SingleInstanceGuard instance;
    if (!instance.claim()) return 0;
#endif
    return app.exec();
}
