// Asks the desktop icon theme for each name on the command line, the way the
// tray asks for its icon, and prints one line per name:
//   <name> found|missing <theme> <sizes>
// "found" only when the theme itself supplies the icon (not a fall-back).
#include <QGuiApplication>
#include <QIcon>
#include <QTextStream>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    const QIcon fallback(QStringLiteral(":/no-such-fallback.png"));
    const QStringList names = app.arguments().mid(1);
    for (const QString &name : names) {
        const QIcon icon = QIcon::fromTheme(name, fallback);
        // A theme icon carries its name; the fall-back does not.
        const bool found = QIcon::hasThemeIcon(name) && icon.name() == name && !icon.pixmap(22, 22).isNull();
        QStringList sizes;
        for (const QSize &s : icon.availableSizes())
            sizes << QString::number(s.width());
        out << name << (found ? " found " : " missing ") << QIcon::themeName() << ' ' << sizes.join(QLatin1Char(','))
            << '\n';
    }
    return 0;
}
