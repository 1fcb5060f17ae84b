#include <QCoreApplication>
#include <QTextStream>

// The window does not exist yet: this binary only says what it is.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QCoreApplication::setApplicationName(QStringLiteral("Voxlane"));
    QTextStream(stdout) << "Voxlane " << VOXLANE_VERSION_STRING
                        << ": the session core is built; the main window is not yet part of this build.\n";
    return 0;
}
