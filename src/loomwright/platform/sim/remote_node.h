#pragma once
// Nodes of the simulated desktop: an element is named by its runtime id, which the simulator
// keeps for as long as the element exists (and never reuses), so a node goes stale exactly when
// WeChat would have destroyed the element.
#include "loomwright/platform/types.h"

namespace loomwright::platform::sim {

class RemoteNode : public Node {
public:
    explicit RemoteNode(RuntimeId id) : id(std::move(id)) {}
    RuntimeId id;
};

// The runtime id behind a node made by a simulator backend; PlatformError for other nodes.
inline const RuntimeId& node_id(const NodePtr& node) {
    const auto* remote = dynamic_cast<const RemoteNode*>(node.get());
    if (!remote) throw PlatformError("该元素不属于微信模拟器");
    return remote->id;
}

inline NodePtr make_node(RuntimeId id) { return std::make_shared<RemoteNode>(std::move(id)); }

}  // namespace loomwright::platform::sim
