/*
 * Holds a dynamic client and a clientset and hands them out through Interface, with NewClient as
 * the way in.
 */
#include "pkg/clients/dclient/dclient.h"

namespace velmora::pkg::clients::dclient {

namespace {

// The unnamed namespace gives this class internal linkage, keeping it a separate type from the
// Client declared in client.h.
class Client final : public Interface {
 public:
  Client(std::shared_ptr<platform::kube::dynamic::Interface> dyn, KubeClientset kube)
      : dyn_(std::move(dyn)), kube_(std::move(kube)) {}

  std::shared_ptr<platform::kube::dynamic::Interface> GetDynamicInterface() const override {
    return dyn_;
  }
  // The reference points into this object, so it must not be used after the client is destroyed.
  const KubeClientset& GetKubeClient() const override { return kube_; }
  EventsV1Client GetEventsInterface() const override { return kube_.EventsV1(); }

 private:
  std::shared_ptr<platform::kube::dynamic::Interface> dyn_;
  KubeClientset kube_;
};

}  // namespace

Result<std::shared_ptr<Interface>> NewClient(
    const Context& ctx, std::shared_ptr<platform::kube::dynamic::Interface> dyn, KubeClientset kube,
    Duration resync, bool crd_watcher,
    std::shared_ptr<platform::kube::metadata::Interface> metadata) {
  return std::shared_ptr<Interface>(std::make_shared<Client>(std::move(dyn), std::move(kube)));
}

}  // namespace velmora::pkg::clients::dclient
