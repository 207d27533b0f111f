/*
 * Turns a location path into a port name in two steps: the whole path is split and checked first,
 * then its elements are walked from the left, up to the first USBROOT for the controller and past
 * it for the ports. A failure at either step gives an empty string. The elements are views into
 * the caller's path, so they must not outlive it.
 */
#include "platform/windows/usb_location.h"

#include <optional>
#include <vector>

namespace vantrel::platform::windows {

namespace {

// One element of a location path, "NAME(ARGUMENT)".
struct Element {
  std::string_view name;
  std::string_view argument;
};

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsWord(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!IsWordChar(c)) return false;
  return true;
}

std::optional<Element> ParseElement(std::string_view text) {
  const std::size_t open = text.find('(');
  // An empty element has no '(' and is refused before back() could be called on it. For "USB(12)",
  // `open` is 3 and the argument takes 7 - 3 - 2 = 2 characters.
  if (open == std::string_view::npos || text.back() != ')') return std::nullopt;
  const Element element{text.substr(0, open), text.substr(open + 1, text.size() - open - 2)};
  if (!IsWord(element.name) || !IsWord(element.argument)) return std::nullopt;
  return element;
}

// The elements of `path`, split at '#'; nullopt when one is malformed.
std::optional<std::vector<Element>> ParsePath(std::string_view path) {
  std::vector<Element> elements;
  while (!path.empty()) {
    const std::size_t end = path.find('#');
    const auto element = ParseElement(path.substr(0, end));
    if (!element) return std::nullopt;
    elements.push_back(*element);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
    // A trailing '#' promises one more element; without this test the loop would end as if the
    // path were complete.
    if (path.empty()) return std::nullopt;
  }
  return elements;
}

}  // namespace

std::string UsbPortOfLocationPath(std::string_view locationPath) {
  const auto elements = ParsePath(locationPath);
  if (!elements || elements->empty()) return {};
  std::size_t root = 0;
  while (root < elements->size() && (*elements)[root].name != "USBROOT") ++root;
  // True both when no USBROOT was found (root equals the size) and when it is the last element,
  // with no port after it.
  if (root + 1 >= elements->size()) return {};

  std::string controller;
  for (std::size_t i = 0; i <= root; ++i) {
    const Element& e = (*elements)[i];
    // For "PCIROOT(0)#USBROOT(1)#USB(4)" the first element is left out but the root is kept,
    // giving "USBROOT1-4".
    const bool usual = e.argument == "0" && ((i == 0 && e.name == "PCIROOT") || i == root);
    if (usual) continue;
    controller.append(e.name).append(e.argument) += '-';
  }
  std::string ports;
  for (std::size_t i = root + 1; i < elements->size(); ++i) {
    const Element& e = (*elements)[i];
    // An element of another kind drops the whole name instead of shortening it, so a caller can go
    // on to the parent node.
    if (e.name != "USB") return {};
    if (!ports.empty()) ports += '.';
    ports += e.argument;
  }
  return controller + ports;
}

}  // namespace vantrel::platform::windows
