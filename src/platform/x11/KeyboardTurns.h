#pragma once
// Two things of this program steer the keyboard of the display: a delivery of keys to another
// window (`SyntheticKeys`) and the keeping of the keys typed right after the main shortcut for
// the panel it opens (`GlobalHotKeys`). They take turns, never both at once: while the keys are
// kept the keyboard belongs to a connection of ours, so a piece of a delivery sent then would go
// to the panel instead of its window, and keys kept while a piece is being sent would take the
// piece's keys with them. A piece waits while keys are kept (they are kept two seconds at most),
// and a shortcut pressed while a piece is being sent keeps nothing. Any thread.
namespace KeyboardTurns {
// Waits, `waitMs` at most, until no keys are kept, and then keeps them from being kept until
// `endPiece`. False, and nothing held, when they were still kept as the time ran out.
bool beginPiece(int waitMs);
void endPiece();
// True when keys may be kept now, no piece being sent; a piece then waits until `endKeeping`.
bool beginKeeping();
void endKeeping();

// A piece's turn for as long as it lives.
class Piece {
 public:
  explicit Piece(int waitMs) : taken_(beginPiece(waitMs)) {}
  ~Piece() { end(); }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  bool taken() const { return taken_; }
  void end() {
    if (taken_) endPiece();
    taken_ = false;
  }

 private:
  bool taken_;
};
}  // namespace KeyboardTurns
