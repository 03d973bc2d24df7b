#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apimachinery/scheme.h"
#include "platform/base/error.h"

namespace velmora::pkg::clients {

using GroupVersionKind = platform::apimachinery::GroupVersionKind;

// A registry of the kinds a client decodes, by group, version and kind, in registration order.
// Filled once at start-up and only read afterwards.
using Scheme = platform::apimachinery::Scheme;

// Registers the kinds of one group/version.
using AddToSchemeFunc = platform::apimachinery::AddToSchemeFunc;

// The common metadata kinds of every group/version (watch events and option records), and the
// unversioned status and discovery kinds under the core group's v1.
void AddMetaKinds(Scheme& scheme, std::string_view group, std::string_view version);

// The registration of one of the engine's group/versions: every kind of its rows and the kind's
// list kind, then the common metadata kinds for that group/version. Group/versions whose kinds
// have typed records (the policy kinds of velmora.io/v1 and v2beta1, the report groups) register
// those records, so that the scheme creates
// them.
AddToSchemeFunc EngineAddToScheme(std::string_view group_accessor);

// The engine's group/versions in the order their kinds are registered (and their clients made).
const std::vector<std::string_view>& EngineRegistrationOrder();

// Runs the registrations in order and stops at the first error.
Error AddAllToScheme(Scheme& scheme, const std::vector<AddToSchemeFunc>& registrations);

// The clientset scheme: the metadata kinds under the core group's v1, then the engine's seven
// group/versions in registration order. Built on first use; a failed registration ends the
// process, since only conflicting registrations (never input) can cause it.
const Scheme& ClientsetScheme();

}  // namespace velmora::pkg::clients
