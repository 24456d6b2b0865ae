// The steps of Link that no front end calls (the port, single bytes and
// frames, the boot handshake, the code transfer, the log) and its timers, for
// the tests, benchmarks and fuzz targets that drive one step at a time:
//
//   peer(*link).OpenPort();
//   EXPECT_TRUE(peer(*link).ExpectChar("5"));
#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <chrono>

#include "link/link.h"

namespace vrx {

class LinkTestPeer {
  public:
    explicit LinkTestPeer(Link& link) : link_(link) {}

    void OpenPort() { link_.OpenPort(); }
    void SetTerminalMode(bool& enable) { link_.SetTerminalMode(enable); }
    void SendText(const QByteArray& text) { link_.SendText(text); }
    QString ReadChar() { return link_.ReadChar(); }
    bool ExpectChar(const QString& expected) { return link_.ExpectChar(expected); }
    void LogStatus(const QString& text) { link_.LogStatus(text); }
    void timTimeOut_Timer() { link_.timTimeOut_Timer(); }
    void timSentStatus_Timer() { link_.timSentStatus_Timer(); }
    void sendField(const QString& numberText) { link_.sendField(numberText); }
    void timCommReceive_Timer() { link_.timCommReceive_Timer(); }
    void ShowReceived(QString& text) { link_.ShowReceived(text); }
    bool WaitForBootId() { return link_.WaitForBootId(); }
    void SendCode(int i, bool& ok) { link_.SendCode(i, ok); }
    void SendCommandFrame(int code) { link_.SendCommandFrame(code); }
    bool GetAck() { return link_.GetAck(); }
    bool ReadInfoFrame(QString& payload) { return link_.ReadInfoFrame(payload); }
    int commPort() const { return link_.commPort(); }
    bool terminalModeApplied() const { return link_.terminalModeApplied(); }

    // The response time-out as a timer: whether it is armed, its interval in ms.
    struct ResponseTimer {
        const Deadline& deadline;
        bool isActive() const { return deadline.running(); }
        int interval() const {
            return int(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline.length()).count());
        }
    };
    ResponseTimer timTimeOut() { return {link_.protocol_.responseDeadline()}; }
    QTimer& timSentStatus() { return link_.timSentStatus_; }
    QTimer& timCommReceive() { return link_.timCommReceive_; }

  private:
    Link& link_;
};

inline LinkTestPeer peer(Link& link) {
    return LinkTestPeer(link);
}

}  // namespace vrx
