#pragma once

// Start-up values of the expression compiler: the types declared for policy expressions.

#include "pkg/cel/compiler/types.h"

namespace velmora::pkg::cel::compiler {

// The admission request type: the platform's "kubernetes.AdmissionRequest" with the fields
// "object" and "oldObject" added, both dynamic and not required.
DeclType BuildRequestType();

// The namespace object type "kubernetes.Namespace" (metadata, spec, status).
const DeclType& NamespaceType();
// The request type, built once.
const DeclType& RequestType();
// "velmora.variables": the type the default registry already knows under that name, else a new
// object type registered there.
const DeclType& VariablesType();

}  // namespace velmora::pkg::cel::compiler
