#pragma once

// What a transfer is for, beside who named its URL (URLRequestNamer): the connection policy
// (ConnectionPolicy.h) keeps a share of connections for an auction's bid requests that the rest of
// what remote data names (markup, images, trackers) cannot take. A request says so through its
// task: URLSession::dataTask(request, TransferKind::bid). Nothing of it is sent.
namespace qor::platform::net {

enum class TransferKind { load, bid };

}  // namespace qor::platform::net
