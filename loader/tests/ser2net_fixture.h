// ser2net serving pseudo-terminals on 127.0.0.1, started by a test and
// stopped by its process id when the test ends (or earlier, to play a
// server that went away). Each served device gets an rfc2217:// and a
// socket:// port, on free ports.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace vrx::test {

inline const char* const kSer2netProgram = "/usr/sbin/ser2net";

class Ser2net {
  public:
    struct Served {
        QString rfc2217;  // rfc2217://127.0.0.1:PORT
        QString socket;   // socket://127.0.0.1:PORT
    };

    ~Ser2net() { stop(); }

    // Serves every device of `devices` at `baud`; false (with a test failure)
    // when ser2net does not come up.
    bool start(const QStringList& devices, int baud = 115200) {
        QString yaml;
        const QList<quint16> chosen = freePorts(2 * int(devices.size()));
        for (int i = 0; i < devices.size(); ++i) {
            const quint16 telnetPort = chosen[2 * i];
            const quint16 rawPort = chosen[2 * i + 1];
            yaml += QString(
                        "connection: &board%1\n"
                        "    accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                        "    connector: serialdev,%4,%5n81,local\n"
                        "connection: &board%1raw\n"
                        "    accepter: tcp,127.0.0.1,%3\n"
                        "    connector: serialdev,%4,%5n81,local\n")
                        .arg(i)
                        .arg(telnetPort)
                        .arg(rawPort)
                        .arg(devices[i])
                        .arg(baud);
            served.push_back({QString("rfc2217://127.0.0.1:%1").arg(telnetPort),
                              QString("socket://127.0.0.1:%1").arg(rawPort)});
            ports_ << telnetPort << rawPort;
        }
        QFile config(dir_.filePath("ser2net.yaml"));
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(yaml.toUtf8());
        config.close();
        // -n: in the foreground, as our child; -u: no UUCP lock files left behind.
        process_.start(kSer2netProgram,
                       {"-n", "-u", "-c", config.fileName(), "-P", dir_.filePath("ser2net.pid")});
        if (!process_.waitForStarted(5000)) {
            ADD_FAILURE() << "cannot start " << kSer2netProgram << " (scripts/install-deps.sh)";
            return false;
        }
        QElapsedTimer net;
        net.start();
        while (!allListening() && net.elapsed() < 10000) process_.waitForFinished(20);
        if (allListening()) return true;
        ADD_FAILURE() << "ser2net did not listen: " << process_.readAll().toStdString();
        return false;
    }

    // Ends ser2net at once, as a server that crashed or a host that went down.
    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) kill();
    }

    std::vector<Served> served;

    static quint16 freePort() { return freePorts(1).front(); }

    // `count` different free ports: each probe listens until all are chosen,
    // so the OS cannot hand the same port out twice.
    static QList<quint16> freePorts(int count) {
        std::vector<std::unique_ptr<QTcpServer>> probes;
        QList<quint16> ports;
        for (int i = 0; i < count; ++i) {
            probes.push_back(std::make_unique<QTcpServer>());
            probes.back()->listen(QHostAddress::LocalHost, 0);
            ports << probes.back()->serverPort();
        }
        return ports;
    }

  private:
    // Whether every port is in the listening state, seen without connecting
    // (a connection would open the device behind it).
    bool allListening() const {
        QFile tcp("/proc/net/tcp");
        if (!tcp.open(QIODevice::ReadOnly)) return false;
        const QByteArray table = tcp.readAll();
        for (const quint16 port : ports_) {
            const QByteArray entry = ":" +
                                     QByteArray::number(port, 16).toUpper().rightJustified(4, '0') +
                                     " 00000000:0000 0A ";
            if (!table.contains(entry)) return false;
        }
        return true;
    }

    QTemporaryDir dir_;
    QProcess process_;
    QList<quint16> ports_;
};

}  // namespace vrx::test
