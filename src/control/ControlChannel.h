#pragma once
// The control channel as the program puts it together: the socket server, answering with the
// delegate's command families, and the fake assistant that stands in for every assistant while
// the channel is on. The entry point makes one beside the delegate, so the shell itself knows
// nothing of the channel.
#include "control/ControlServer.h"

class AppDelegate;

class ControlChannel {
 public:
  // Installs the fake assistant (the runner asks the channel's switch before each use).
  explicit ControlChannel(AppDelegate& delegate);
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Listens once the launch sequence has run; a channel that was asked for and cannot listen
  // ends the program with status 2, since its driver would otherwise wait blind.
  void start();
  // At termination, before the delegate lets go of the pasteboard.
  void stop();

 private:
  AppDelegate& delegate_;
  ControlServer server_;
};
