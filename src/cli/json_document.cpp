// The opening member shared by the tool's JSON documents.
#include "cli/json_document.h"

#include <string>

namespace vesk::cli {

nlohmann::ordered_json json_document(int version) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document[std::string(JSON_VERSION_KEY)] = version;
  return document;
}

}  // namespace vesk::cli
