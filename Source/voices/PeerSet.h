#pragma once
// Voices of one slot that share a sample (sample player, Zintu) keep each other as
// peers, so a load on one reaches them all. Adding a peer adds it to every peer
// already known as well; self, null and repeats are passed over.

#include "core/debug.h"

#include <algorithm>
#include <memory>
#include <vector>

template <typename Voice>
void addPeerToSet(Voice* self, std::vector<std::shared_ptr<Voice>>& peers, std::shared_ptr<Voice> peer)
{
    if (peer == nullptr)
    {
        DBG2("WARNING: no peer to add");
        return;
    }
    if (peer.get() == self)
    {
        DBG2("peer is this, skip");
        return;
    }
    if (std::find(peers.begin(), peers.end(), peer) != peers.end())
    {
        DBG2("already have peer, skip");
        return;
    }
    peers.push_back(peer);
    const auto current = peers;
    for (auto& p : current)
        p->addPeer(peer);
}
