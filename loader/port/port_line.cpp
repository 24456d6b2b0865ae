/*
 * Forwards every call to whichever of its two lines the last open chose: the network line for a
 * name with a scheme, the local device otherwise. Signals from both lines reach this object's own
 * signals, and flow control is set on both lines.
 */
#include "port/port_line.h"

#include "port/port_url.h"

namespace vrx {

PortLine::PortLine(Clock& clock, QObject* parent)
    : SerialLine(parent), local_(*this, clock), remote_(*this, clock) {
    relay(local_);
    relay(remote_);
}

void PortLine::relay(SerialLine& line) {
    connect(&line, &SerialLine::roomAvailable, this, &SerialLine::roomAvailable);
    connect(&line, &SerialLine::dataArrived, this, &SerialLine::dataArrived);
    connect(&line, &SerialLine::lineLost, this, &SerialLine::lineLost);
    connect(&line, &SerialLine::notice, this, &SerialLine::notice);
}

void PortLine::open(const QString& device, const QString& settings) {
    // The previous line closes first, so switching kinds never leaves it open; before any open,
    // current_ is the local line.
    current_->close();
    current_ = IsPortUrl(device) ? static_cast<SerialLine*>(&remote_) : &local_;
    current_->setStopQuery(stopQuery());
    current_->open(device, settings);
}

// The mode outlives the port: it applies to whichever line opens next.
void PortLine::setFlowControl(FlowControl flow) {
    local_.setFlowControl(flow);
    remote_.setFlowControl(flow);
}

}  // namespace vrx
