#pragma once

// Start-up values of the API utilities: where the default image extractors find container
// images in pods, pod templates and CronJob templates.

#include <string>
#include <vector>

namespace velmora::pkg::utils::api {

// One list of containers in a resource and how to read an image reference from its elements.
struct ImageExtractor {
  // Path segments from the resource's root to the list, ending in "*" for every element.
  std::vector<std::string> fields;
  // The element field that names the entry.
  std::string key;
  // The element field that holds the image reference.
  std::string value;
  // The name of the group of images.
  std::string name;
  // An expression applied to the value; empty in the defaults.
  std::string jmes_path;

  bool operator==(const ImageExtractor&) const = default;
};

// initContainers, containers and ephemeralContainers under "spec".
const std::vector<ImageExtractor>& PodImageExtractors();
// The same under "spec", "template", "spec".
const std::vector<ImageExtractor>& PodTemplateImageExtractors();
// The same under "spec", "jobTemplate", "spec", "template", "spec".
const std::vector<ImageExtractor>& CronJobTemplateImageExtractors();

}  // namespace velmora::pkg::utils::api
