#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/kube/resource_client.h"

namespace velmora::pkg::clients {

// The operations of the generic resource client, as bits of an operation set.
enum class Op : uint32_t {
  kGet = 1u << 0,
  kList = 1u << 1,
  kWatch = 1u << 2,
  kCreate = 1u << 3,
  kUpdate = 1u << 4,
  kUpdateStatus = 1u << 5,
  kPatch = 1u << 6,
  kApply = 1u << 7,
  kDelete = 1u << 8,
  kDeleteCollection = 1u << 9,
  kApplyStatus = 1u << 10,
};
using OpSet = uint32_t;

constexpr OpSet operator|(Op a, Op b) { return static_cast<OpSet>(a) | static_cast<OpSet>(b); }
constexpr OpSet operator|(OpSet a, Op b) { return a | static_cast<OpSet>(b); }
constexpr bool Offers(OpSet set, Op op) { return (set & static_cast<OpSet>(op)) != 0; }
// The method name of an operation ("UpdateStatus"), for messages.
std::string_view OpName(Op op);

namespace ops {
inline constexpr OpSet kNone = 0;
inline constexpr OpSet kCreateOnly = static_cast<OpSet>(Op::kCreate);
inline constexpr OpSet kCRD = Op::kCreate | Op::kGet | Op::kList | Op::kWatch | Op::kUpdate |
                              Op::kPatch | Op::kDelete | Op::kDeleteCollection;
inline constexpr OpSet kCRDStatus = kCRD | Op::kUpdateStatus;
inline constexpr OpSet kStandard = kCRD | Op::kApply;
inline constexpr OpSet kStatus = kStandard | Op::kUpdateStatus | Op::kApplyStatus;
}  // namespace ops

// One resource of a group/version: the accessor that returns its client ("Pods"), the kind of
// its objects ("Pod"), the plural the API serves it under ("pods"), its scope and operations.
struct ResourceRow {
  std::string_view accessor;
  std::string_view kind;
  std::string_view plural;
  bool namespaced;
  OpSet ops;
};

// One group/version of a clientset: its accessor ("CoreV1"), API group ("" for core), version.
struct GroupRow {
  std::string_view accessor;
  std::string_view group;
  std::string_view version;
  std::span<const ResourceRow> resources;
};

// All group/versions of one clientset, in accessor order.
struct ClientsetTable {
  std::string_view name;
  std::span<const GroupRow> groups;
};

const ClientsetTable& KubeTable();
const ClientsetTable& VelmoraTable();
const ClientsetTable& ApiserverTable();
const ClientsetTable& OpenReportsTable();

// The descriptor the generic client needs for one row.
platform::kube::ResourceDescriptor DescriptorOf(const GroupRow& group, const ResourceRow& row);

}  // namespace velmora::pkg::clients
