// Helpers of the tests of the XML files: a whole tree as one comparable text.
#pragma once

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

// The tree as text: NAME[attribute=value,...]{children}, attributes and children in file order.
inline std::string Signature(pugi::xml_node node) {
    std::string s = node.name();
    s += '[';
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        s += std::string(a == node.first_attribute() ? "" : ",") + a.name() + "=" + a.value();
    s += "]{";
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) s += Signature(c);
    return s + "}";
}

// The signature of the file's root element.
inline std::string FileSignature(const std::string& path) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(path.c_str())) << path;
    return Signature(doc.document_element());
}
