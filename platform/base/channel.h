#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/context.h"

namespace velmora {

namespace channel_detail {

struct Core;  // the queues of one channel, defined in channel.cpp

// Moves a value from a sender's slot into a receiver's std::optional slot.
using TransferFn = void (*)(void* from, void* to);

std::shared_ptr<Core> NewCore();
void CloseCore(Core& core);
bool IsClosed(const Core& core);

}  // namespace channel_detail

// One arm of a Select: a send of a value or a receive into an optional. Built by Chan.
class SelectCase {
 public:
  enum class Kind { kSend, kRecv };

 private:
  template <class T>
  friend class Chan;
  friend struct SelectAccess;
  SelectCase(channel_detail::Core* core, Kind kind, void* slot, channel_detail::TransferFn transfer)
      : core_(core), kind_(kind), slot_(slot), transfer_(transfer) {}

  channel_detail::Core* core_;
  Kind kind_;
  void* slot_;  // T* for a send, std::optional<T>* for a receive
  channel_detail::TransferFn transfer_;
};

struct SelectResult {
  // The case that proceeded, or -1 when the context ended first.
  int index = -1;
  // For a receive: true when a value arrived, false when the channel was closed (the optional is
  // then empty). For a send: true when the value was taken, false when the channel was closed.
  bool ok = false;
};

// Waits until the first of the cases can proceed or the context ends. When several are ready at
// once, one is picked at random. Unbuffered: a send proceeds only when a receiver takes the value.
SelectResult Select(const Context& ctx, std::initializer_list<SelectCase> cases);

// An unbuffered channel: every send meets a receive. Copies refer to the same channel.
// Close wakes every waiting sender and receiver; receives on a closed channel yield nothing.
template <class T>
class Chan {
 public:
  Chan() : core_(channel_detail::NewCore()) {}

  SelectCase SendCase(T& value) const {
    return SelectCase(core_.get(), SelectCase::Kind::kSend, &value, &Transfer);
  }
  SelectCase RecvCase(std::optional<T>& out) const {
    return SelectCase(core_.get(), SelectCase::Kind::kRecv, &out, &Transfer);
  }

  // True when the value was taken by a receiver; false when the channel is closed or the context
  // ended first.
  bool Send(const Context& ctx, T value) const { return Select(ctx, {SendCase(value)}).ok; }
  // A value, or nothing when the channel is closed (and drained) or the context ended.
  std::optional<T> Recv(const Context& ctx) const {
    std::optional<T> out;
    Select(ctx, {RecvCase(out)});
    return out;
  }
  std::optional<T> Recv() const { return Recv(Context::Background()); }

  void Close() const { channel_detail::CloseCore(*core_); }
  bool Closed() const { return channel_detail::IsClosed(*core_); }

 private:
  static void Transfer(void* from, void* to) {
    *static_cast<std::optional<T>*>(to) = std::move(*static_cast<T*>(from));
  }

  std::shared_ptr<channel_detail::Core> core_;
};

}  // namespace velmora
