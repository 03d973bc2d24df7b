/*
 * Turns requests for Kubernetes objects, named by API version and kind, into calls on the dynamic
 * client. Resolve maps the pair to a group, version and resource through the current discovery
 * service and picks the cluster or namespace endpoint; the object methods build their options and
 * send the request there. Methods that take an object convert it first and return before resolving
 * if that fails. Raw paths go to the REST client or, without one, are split, mapped back to a kind
 * and read through GetResource. The replaceable discovery pointer is shared between callers under
 * disco_mu_.
 */
#include "pkg/clients/dclient/client.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>
#include <utility>

#include "pkg/clients/dclient/log.h"
#include "pkg/utils/kube/kube.h"

namespace velmora::pkg::clients::dclient {

using nlohmann::json;
using platform::apimachinery::GroupVersion;
using platform::apimachinery::GroupVersionKind;
using platform::kube::ResourceClient;

namespace {

std::vector<std::string> DryRun(bool dry_run) {
  // "All" is the value Kubernetes accepts for a dry run: the server processes the request but
  // stores nothing. An empty list makes it a real write.
  return dry_run ? std::vector<std::string>{"All"} : std::vector<std::string>{};
}

// {"a", "b"} gives "a/b"; an empty list gives an empty string, which the callers pass on to
// address the object itself.
std::string JoinSubresources(const std::vector<std::string>& subresources) {
  return fmt::format("{}", fmt::join(subresources, "/"));
}

}  // namespace

// Members are initialized in declaration order, and own_disco_ is declared before disco_. It
// therefore copies the pointer before disco_ moves it away; swapping the two declarations would
// leave own_disco_ null.
Client::Client(const Context& ctx, std::shared_ptr<platform::kube::dynamic::Interface> dyn,
               KubeClientset kube, std::shared_ptr<platform::kube::RestClient> rest,
               std::shared_ptr<ServerResources> disco)
    : dyn_(std::move(dyn)),
      rest_(std::move(rest)),
      kube_(std::move(kube)),
      own_disco_(disco),
      disco_(std::move(disco)),
      tasks_scope_(WithCancel(ctx)) {}

Client::~Client() {
  // Cancel before any waiting: the tasks run until this context ends, so a join placed first could
  // block forever.
  tasks_scope_.second();
  StopPeriodicInvalidation();
  for (std::jthread& task : tasks_) {
    // Joining by hand finishes the threads before the informer below is released. join throws on a
    // thread that is not joinable, so tasks_ may hold only running or finished, unjoined threads.
    task.join();
  }
  crd_informer_.reset();
}

// Returns a copy of the pointer, so a caller keeps its service alive even if SetDiscovery replaces
// it in the meantime.
std::shared_ptr<IDiscovery> Client::Discovery() const {
  std::lock_guard lock(disco_mu_);
  return disco_;
}

void Client::SetDiscovery(std::shared_ptr<IDiscovery> discovery) {
  // The old service loses this reference while the lock is held. If it was the last one, its
  // destructor runs here and must not call Discovery(), since the mutex is not recursive.
  std::lock_guard lock(disco_mu_);
  disco_ = std::move(discovery);
}

// For "apps/v1" and "Deployment", the version text is parsed into group "apps" and version "v1",
// and discovery supplies the resource, "deployments". gvr stays empty if both names are empty, the
// version does not parse or discovery finds nothing.
std::shared_ptr<ResourceClient> Client::Resolve(std::string_view api_version, std::string_view kind,
                                                std::string_view ns) const {
  platform::kube::dynamic::GroupVersionResource gvr;
  std::string gv_text(api_version);
  std::string kind_text(kind);
  // With no API version given, the kind argument may carry it, so both texts are taken from there.
  // An explicit API version leaves the kind untouched.
  if (api_version.empty() && !kind.empty()) {
    std::tie(gv_text, kind_text) = utils::kube::GetKindFromGVK(kind);
  }
  if (!api_version.empty() || !kind.empty()) {
    // A failed resolution has been logged by the discovery service; the request still goes out,
    // for the empty resource, and the caller gets the server's answer.
    if (auto gv = platform::apimachinery::ParseGroupVersion(gv_text); gv) {
      auto resolved =
          Discovery()->GetGVRFromGVK(GroupVersionKind{gv->group, gv->version, kind_text});
      if (resolved) {
        gvr = {resolved->group, resolved->version, resolved->resource};
      }
    }
  }
  auto resource = dyn_->Resource(gvr);
  // An empty namespace serves cluster-scoped objects, and also lists of namespaced objects across
  // all namespaces.
  return ns.empty() ? resource->Cluster() : resource->Namespace(ns);
}

Result<json> Client::GetResource(const Context& ctx, std::string_view api_version,
                                 std::string_view kind, std::string_view ns, std::string_view name,
                                 const std::vector<std::string>& subresources) {
  return Resolve(api_version, kind, ns)
      ->GetSubresource(ctx, name, {}, JoinSubresources(subresources));
}

Result<json> Client::ListResource(const Context& ctx, std::string_view api_version,
                                  std::string_view kind, std::string_view ns,
                                  const platform::apimachinery::LabelSelector* selector) {
  platform::kube::ListOptions options;
  if (selector != nullptr) {
    options.label_selector = FormatLabelSelector(*selector);
  }
  return Resolve(api_version, kind, ns)->List(ctx, options);
}

Result<json> Client::PatchResource(const Context& ctx, std::string_view api_version,
                                   std::string_view kind, std::string_view ns,
                                   std::string_view name, std::string_view patch) {
  return Resolve(api_version, kind, ns)
      ->Patch(ctx, name, platform::kube::PatchType::kJSON, patch, {}, {});
}

Error Client::DeleteResource(const Context& ctx, std::string_view api_version,
                             std::string_view kind, std::string_view ns, std::string_view name,
                             bool dry_run, const platform::kube::DeleteOptions& options) {
  // The caller's options are const, so changes are made on a copy. Without the flag they go out
  // unchanged, including a dry_run the caller set in them.
  platform::kube::DeleteOptions sent = options;
  if (dry_run) {
    sent = platform::kube::DeleteOptions{};
    sent.dry_run = DryRun(true);
  }
  return Resolve(api_version, kind, ns)->Delete(ctx, name, sent);
}

Result<json> Client::CreateResource(const Context& ctx, std::string_view api_version,
                                    std::string_view kind, std::string_view ns, const json& obj,
                                    bool dry_run) {
  platform::kube::CreateOptions options;
  options.dry_run = DryRun(dry_run);
  // Conversion comes before Resolve, so an object that cannot be converted costs neither a
  // discovery lookup nor a request.
  auto unstructured = utils::kube::ObjToUnstructured(obj);
  if (!unstructured) {
    return Fail(Error("unable to create resource "));
  }
  return Resolve(api_version, kind, ns)->Create(ctx, *unstructured, options);
}

// There is no name parameter: the object's own metadata says what is updated. If it carries a
// resourceVersion that is out of date, the API server answers with a conflict.
Result<json> Client::UpdateResource(const Context& ctx, std::string_view api_version,
                                    std::string_view kind, std::string_view ns, const json& obj,
                                    bool dry_run, const std::vector<std::string>& subresources) {
  platform::kube::UpdateOptions options;
  options.dry_run = DryRun(dry_run);
  auto unstructured = utils::kube::ObjToUnstructured(obj);
  if (!unstructured) {
    return Fail(Error("unable to update resource "));
  }
  return Resolve(api_version, kind, ns)
      ->UpdateSubresource(ctx, *unstructured, options, JoinSubresources(subresources));
}

Result<json> Client::UpdateStatusResource(const Context& ctx, std::string_view api_version,
                                          std::string_view kind, std::string_view ns,
                                          const json& obj, bool dry_run) {
  platform::kube::UpdateOptions options;
  options.dry_run = DryRun(dry_run);
  auto unstructured = utils::kube::ObjToUnstructured(obj);
  if (!unstructured) {
    return Fail(Error("unable to update resource "));
  }
  return Resolve(api_version, kind, ns)->UpdateStatus(ctx, *unstructured, options);
}

Result<json> Client::Apply(const Context& ctx, std::string_view api_version, std::string_view kind,
                           std::string_view ns, std::string_view name, const json& obj,
                           bool dry_run, std::string_view field_manager,
                           std::string_view subresource) {
  platform::kube::ApplyOptions options;
  // Force takes over fields owned by other managers; without it the server would reject the apply
  // with a conflict.
  options.force = true;
  // The server records field ownership under this name: "policy" becomes "velmora-policy".
  // Changing the prefix would make later applies come from a new manager, leaving the fields
  // already owned under the old name.
  options.field_manager = fmt::format("velmora-{}", field_manager);
  options.dry_run = DryRun(dry_run);
  auto unstructured = utils::kube::ObjToUnstructured(obj);
  if (!unstructured) {
    return Fail(Error("unable to apply resource "));
  }
  return Resolve(api_version, kind, ns)
      ->ApplySubresource(ctx, name, *unstructured, options, subresource);
}

Result<json> Client::ApplyResource(const Context& ctx, std::string_view api_version,
                                   std::string_view kind, std::string_view ns,
                                   std::string_view name, const json& obj, bool dry_run,
                                   std::string_view field_manager,
                                   const std::vector<std::string>& subresources) {
  return Apply(ctx, api_version, kind, ns, name, obj, dry_run, field_manager,
               JoinSubresources(subresources));
}

// Same as ApplyResource with {"status"} as its subresources.
Result<json> Client::ApplyStatusResource(const Context& ctx, std::string_view api_version,
                                         std::string_view kind, std::string_view ns,
                                         std::string_view name, const json& obj, bool dry_run,
                                         std::string_view field_manager) {
  return Apply(ctx, api_version, kind, ns, name, obj, dry_run, field_manager, "status");
}

std::pair<std::string, Error> Client::RawAbsPath(const Context& ctx, std::string_view path,
                                                 std::string_view method, std::string_view body) {
  // Without a REST client the body is not used, because ReadPath accepts only GET.
  if (rest_ == nullptr) {
    Result<std::string> read = ReadPath(ctx, path, method);
    return read ? std::pair{*std::move(read), Error()} : std::pair{std::string(), read.error()};
  }
  // The comparison is case-sensitive, so "get" is refused, before any request is built.
  if (method != "GET" && method != "POST") {
    return {std::string(), Error::Format("method not supported: {}", method)};
  }
  platform::kube::Request request = rest_->Verb(std::string(method));
  request.AbsPath(path);
  if (method == "POST") {
    request.Body(std::string(body), "application/json");
  }
  return request.DoRaw(ctx);
}

// Goes from path to resource to kind, and GetResource then resolves that kind to a resource again.
// The round trip lets the read share the ordinary object route.
Result<std::string> Client::ReadPath(const Context& ctx, std::string_view path,
                                     std::string_view method) {
  if (method != "GET") {
    return Fail(Error::Format("method {} not supported for fake client", method));
  }
  // ParseObjectPath compares the first piece with "api" or "apis"; a leading slash would make that
  // piece empty and match neither.
  if (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  const ObjectPath parsed = ParseObjectPath(path);
  // Only single objects can be read: a list path such as "api/v1/pods" has no name and stops here.
  if (parsed.resource.empty() || parsed.name.empty()) {
    return Fail(Error::Format("failed to parse path: {}", path));
  }
  std::string api_version;
  std::string kind;
  auto gvk = Discovery()->GetGVKFromGVR({parsed.group, parsed.version, parsed.resource});
  if (gvk) {
    api_version = GroupVersion{gvk->group, gvk->version}.String();
    kind = gvk->kind;
  } else {
    // Discovery does not know the resource, so the path's own group and version are kept and the
    // kind is derived from spelling, "pods" giving "Pod". For the core group the group is empty
    // and the text is just "v1".
    api_version = GroupVersion{parsed.group, parsed.version}.String();
    kind = KindFromResource(parsed.resource);
  }
  auto obj = GetResource(ctx, api_version, kind, parsed.ns, parsed.name, {});
  if (!obj) {
    return Fail(Wrap(obj.error(), fmt::format("failed to get resource {}/{}/{}", api_version, kind,
                                              parsed.name)));
  }
  // dump throws when a string holds invalid UTF-8; catching it keeps the failure in the Result.
  try {
    return obj->dump();
  } catch (const json::exception& e) {
    return Fail(Wrap(Error(e.what()), "failed to marshal resource to JSON"));
  }
}

std::unique_ptr<platform::kube::informer::SharedInformerFactory>
Client::NewDynamicSharedInformerFactory(Duration default_resync) const {
  // The lambda holds its own reference to the dynamic client, not to this object, so the factory
  // can outlive the Client. Descriptors already name the resource, so discovery is not consulted.
  platform::kube::informer::ResourceClientFactory clients =
      [dyn = dyn_](const platform::kube::ResourceDescriptor& d, const std::string& ns) {
        auto resource = dyn->Resource({d.group, d.version, d.resource});
        return ns.empty() ? resource->Cluster() : resource->Namespace(ns);
      };
  return std::make_unique<platform::kube::informer::SharedInformerFactory>(std::move(clients), "",
                                                                           default_resync);
}

// Splits at every slash, then reads the pieces by position. The group form sits one place further
// right than the core form, and pieces after the name are ignored.
ObjectPath ParseObjectPath(std::string_view path) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    // On the last piece slash is npos, and substr cuts the oversized count to what remains. After
    // a trailing slash start equals the length, which substr allows, giving an empty piece.
    pieces.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  // Copies each piece into an owned string, so the result does not depend on path's storage; an
  // index past the end reads as empty.
  auto at = [&](size_t i) { return i < pieces.size() ? std::string(pieces[i]) : std::string(); };
  ObjectPath out;
  if (pieces.size() < 2) {
    return out;
  }
  if (pieces[0] == "api") {
    out.version = at(1);
    // "api/v1/namespaces/default/pods/web" gives ns "default", resource "pods", name "web".
    // "api/v1/namespaces/default" fills only version and ns.
    if (at(2) == "namespaces") {
      out.ns = at(3);
      out.resource = at(4);
      out.name = at(5);
    } else {
      out.resource = at(2);
      out.name = at(3);
    }
  } else if (pieces[0] == "apis" && pieces.size() >= 3) {
    out.group = at(1);
    out.version = at(2);
    if (at(3) == "namespaces") {
      out.ns = at(4);
      out.resource = at(5);
      out.name = at(6);
    } else {
      out.resource = at(3);
      out.name = at(4);
    }
  }
  return out;
}

std::string KindFromResource(std::string_view resource) {
  std::string kind(resource);
  // The order matters, since every "ies" word also ends in "es" and "s". "policies" becomes
  // "policy", while testing "es" first would give "polici". The rules know only spelling:
  // "services" becomes "servic".
  if (kind.ends_with("ies")) {
    kind.resize(kind.size() - 3);
    kind += 'y';
  } else if (kind.ends_with("es")) {
    kind.resize(kind.size() - 2);
  } else if (kind.ends_with("s")) {
    kind.resize(kind.size() - 1);
  }
  // The resource "s" is empty by now, so there may be no first letter. The cast is needed because
  // toupper is undefined for negative char values.
  if (!kind.empty()) {
    kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
  }
  return kind;
}

std::string FormatLabelSelector(const platform::apimachinery::LabelSelector& selector) {
  auto converted = platform::apimachinery::LabelSelectorAsSelector(&selector);
  // An operator the library does not know, for instance, makes the conversion fail.
  if (!converted) {
    return "<error>";
  }
  std::string text = converted->String();
  return text.empty() ? "<none>" : text;
}

}  // namespace velmora::pkg::clients::dclient
