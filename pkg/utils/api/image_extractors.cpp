/*
 * Builds the tables that say where container images sit in pods, pod templates and CronJobs. The
 * public functions differ only in the path prefix they pass to ContainerLists, and each keeps its
 * result in a local static, built on the first call and shared by reference afterwards.
 */
#include "pkg/utils/api/image_extractors.h"

namespace velmora::pkg::utils::api {
namespace {

std::vector<ImageExtractor> ContainerLists(const std::vector<std::string>& prefix) {
  std::vector<ImageExtractor> out;
  for (const char* list : {"initContainers", "containers", "ephemeralContainers"}) {
    ImageExtractor e;
    e.fields = prefix;
    // With the prefix {"spec"} the first entry's path becomes "spec", "initContainers", "*".
    e.fields.push_back(list);
    e.fields.push_back("*");
    e.key = "name";
    e.value = "image";
    e.name = list;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

const std::vector<ImageExtractor>& PodImageExtractors() {
  static const std::vector<ImageExtractor> extractors = ContainerLists({"spec"});
  return extractors;
}

const std::vector<ImageExtractor>& PodTemplateImageExtractors() {
  static const std::vector<ImageExtractor> extractors =
      ContainerLists({"spec", "template", "spec"});
  return extractors;
}

const std::vector<ImageExtractor>& CronJobTemplateImageExtractors() {
  static const std::vector<ImageExtractor> extractors =
      ContainerLists({"spec", "jobTemplate", "spec", "template", "spec"});
  return extractors;
}

}  // namespace velmora::pkg::utils::api
