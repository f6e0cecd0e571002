// The module cueboard-remote.so: the HTTP and WebSocket API, which the board loads the
// first time the API is turned on (see remote/RemoteServer.h).

#include <type_traits>

#include "remote/RemoteApi.h"

extern "C" __attribute__((visibility("default"))) RemoteServer* cueboardMakeRemoteServer(
    RemoteBoard board, QByteArray token) {
  return RemoteApi::make(std::move(board), std::move(token));
}

// The loader takes the function by this name as a RemoteServerMaker.
static_assert(std::is_same_v<decltype(&cueboardMakeRemoteServer), RemoteServerMaker>);
