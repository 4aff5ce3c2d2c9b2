#include "support/FakeTray.h"

#include <cstdlib>
#include <cstring>

FakeTray::FakeTray(const QString& display) {
  connection_ = xcb_connect(display.toLatin1().constData(), nullptr);
  if (xcb_connection_has_error(connection_)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

FakeTray::~FakeTray() {
  if (connection_) xcb_disconnect(connection_);
}

bool FakeTray::connected() const { return connection_ && !xcb_connection_has_error(connection_) && root_; }

xcb_atom_t FakeTray::atom(const char* name) {
  auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name),
                                      nullptr);
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return value;
}

bool FakeTray::start(QColor panel, std::optional<QColor> iconColour) {
  if (!connected()) return false;
  window_ = xcb_generate_id(connection_);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  const uint32_t values[] = {panel.rgb() & 0xffffffu, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 200, 32, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(connection_, window_);
  if (iconColour) ask(iconColour);
  const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
  xcb_set_selection_owner(connection_, window_, selection, XCB_CURRENT_TIME);
  // The announcement every client hears on the root window.
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = root_;
  message.type = atom("MANAGER");
  message.data.data32[0] = XCB_CURRENT_TIME;
  message.data.data32[1] = selection;
  message.data.data32[2] = window_;
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
  xcb_flush(connection_);
  auto* owner = xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr);
  const bool ours = owner && owner->owner == window_;
  std::free(owner);
  return ours;
}

void FakeTray::ask(std::optional<QColor> iconColour) {
  const xcb_atom_t property = atom("_NET_SYSTEM_TRAY_COLORS");
  if (!iconColour) {
    xcb_delete_property(connection_, window_, property);
  } else {
    const QRgba64 c = iconColour->rgba64();
    uint32_t colours[12] = {};
    for (int i = 0; i < 4; ++i) {
      colours[i * 3] = c.red();
      colours[i * 3 + 1] = c.green();
      colours[i * 3 + 2] = c.blue();
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property, XCB_ATOM_CARDINAL, 32, 12, colours);
  }
  xcb_flush(connection_);
}

void FakeTray::offerVisual(uint32_t visual) {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_SYSTEM_TRAY_VISUAL"), XCB_ATOM_VISUALID, 32,
                      1, &visual);
  xcb_flush(connection_);
}

uint32_t FakeTray::rootVisual() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root_visual; }

void FakeTray::repaint(QColor panel) {
  const uint32_t background = panel.rgb() & 0xffffffu;
  xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &background);
  xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
  if (icon_) xcb_clear_area(connection_, 1, icon_, 0, 0, 0, 0);
  xcb_flush(connection_);
}

bool FakeTray::poll() {
  if (!connected()) return false;
  const xcb_atom_t opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      // Opcode 0 asks to dock the window named in the third value; an icon that is made again
      // (the toolkit may remake it as it notices the tray) asks again with its new window.
      if (message->type == opcode && message->data.data32[1] == 0 && message->data.data32[2] != icon_) {
        icon_ = message->data.data32[2];
        xcb_reparent_window(connection_, icon_, window_, 4, 4);
        xcb_map_window(connection_, icon_);
        xcb_flush(connection_);
      }
    }
    std::free(event);
  }
  return icon_ != 0;
}

QImage FakeTray::iconPicture() {
  if (!icon_) return {};
  auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, icon_), nullptr);
  if (!geometry) return {};
  const int width = geometry->width, height = geometry->height;
  std::free(geometry);
  auto* image = xcb_get_image_reply(
      connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, icon_, 0, 0, uint16_t(width), uint16_t(height), ~0u),
      nullptr);
  if (!image) return {};
  QImage picture;
  // Depth 24 and 32 come as 32 bits a pixel in the server's order (little-endian BGRX here).
  if (xcb_get_image_data_length(image) >= width * height * 4)
    picture = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
  std::free(image);
  return picture;
}
