#pragma once
// The program-wide test switches, read from the environment.
//
// `Testing::controlEnabled()` is the control channel switch (`ControlServer::isEnabled()` forwards
// to it); every component asks it before an outward effect and records the effect instead when
// it is on. It lives here so that code below the control channel can ask it.
#include <QString>

namespace Testing {
// "BREVANE_CONTROL" is exactly "1". Read on every call, never cached.
bool controlEnabled();
// "BREVANE_HEADLESS" is exactly "1". Read once.
bool isHeadless();
// "BREVANE_STORE_SUFFIX", or empty. Read once.
QString storeSuffix();
// Suffix set, or control channel on, or headless (tested in that order). Fixed at first use.
bool isolated();
// A test endpoint: an "http" address on 127.0.0.1 or localhost, accepted only while the control
// channel is on. Every feature that can be pointed at a local server under test asks this.
bool isTestEndpoint(const QString& address);
// Forget the once-read values so a test can change the environment and read them again.
void resetForTesting();
}  // namespace Testing
