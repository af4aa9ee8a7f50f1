// Writes Qt's web-channel script, which exists only as the resource
// ":/qtwebchannel/qwebchannel.js" inside libQt5WebChannel, to the file named
// by the first argument, so that a web server (the platform simulator's
// console page) can serve it to pages. Exit code 0 on success.
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QWebChannel>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    // Holding a channel keeps the library, and so its resource, linked in.
    QWebChannel channel;
    QFile in(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the resource %s\n", qPrintable(in.fileName()));
        return 1;
    }
    const QByteArray script = in.readAll();
    QSaveFile out(QString::fromLocal8Bit(argv[1]));
    if (script.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(script) != script.size() || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
