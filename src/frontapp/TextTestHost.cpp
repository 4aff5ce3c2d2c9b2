/*
 * Remembers the host constructed last and forgets it when it is destroyed.
 */
#include "frontapp/TextTestHost.h"

namespace {
TextTestHost* gHost = nullptr;
}

TextTestHost* TextTestHost::existing() { return gHost; }

TextTestHost::TextTestHost() { gHost = this; }

TextTestHost::~TextTestHost() {
  if (gHost == this) gHost = nullptr;
}
