// Baseline for the secondary start: the least a Qt Widgets program does.
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return 0;
}
