// A Link on the QSerialPort line, talking over a pseudo-terminal to the
// simulated board on its master side, as vrxload does with vrx-board-sim:
// opening or flushing the port resets the board. Image files live in a
// temporary folder; the device can be pulled out from under a transfer.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <vector>

#include "port/qserialport_line.h"
#include "sim/board.h"
#include "sim/pty_board.h"
#include "sim/pty_line.h"
#include "tests/link_sequence_fixture.h"

namespace vrx::test {

class PtyLinkFixture : public ::testing::Test {
  protected:
    struct PtyFront : FakeFront {
        QString path;
        std::vector<float> progressSeen;
        QString deviceForPort(int) const override { return path; }
        void setProgress(float percent) override {
            FakeFront::setProgress(percent);
            progressSeen.push_back(percent);
        }
    };

    explicit PtyLinkFixture(sim::Mode mode) {
        ensureCoreApplication();
        LinkFixture::freshLoaderState();
        pty = std::make_unique<sim::PtyLine>();
        board = std::make_unique<sim::Board>(*pty, mode);
        sim::connectBoard(*pty, *board);
        front.path = pty->slavePath();
        link = std::make_unique<Link>(line, front);
    }
    ~PtyLinkFixture() override {
        link.reset();
        board.reset();
        pty.reset();
        resetLoaderState();
    }

    // Writes `bytes` as an image file and ticks `slot` with it.
    void setSlot(int slot, const QString& name, const QByteArray& bytes, const QString& address) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        front.slotData[size_t(slot)] = {true, file.fileName(), address, sizeText(bytes.size())};
    }

    // The simulator goes away, its end of the pseudo-terminal closing, as
    // soon as `ready` holds (looked at every millisecond).
    void unplugWhen(std::function<bool()> ready) {
        QObject::connect(&unplugPoll, &QTimer::timeout, [this, ready] {
            if (!ready()) return;
            board.reset();
            pty.reset();
            unplugPoll.stop();
        });
        unplugPoll.start(1);
    }

    // A primary load that lost its device mid-transfer ended on the error path.
    void expectTransferLost() {
        ASSERT_EQ(front.boxes.boxes.size(), 1u);
        EXPECT_TRUE(front.boxes.boxes[0].text.startsWith(
            "Error communicating with COM1\r\nor other download problem\r\nError: "));
        EXPECT_TRUE(lines(front.log).endsWith("Sending code .. " + kCancelLine));
        EXPECT_FALSE(line.isOpen());
        EXPECT_FALSE(loaderState().bBusy);
        EXPECT_TRUE(front.isEnabled(Control::StartPrimary));
    }

    QTemporaryDir dir;
    std::unique_ptr<sim::PtyLine> pty;
    std::unique_ptr<sim::Board> board;
    QSerialPortLine line;
    PtyFront front;
    std::unique_ptr<Link> link;
    QTimer unplugPoll;
};

}  // namespace vrx::test
