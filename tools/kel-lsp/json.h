// A small JSON value with a reader and a writer, enough for the language server's messages.
// The reader refuses what it cannot hold (depth, bad syntax) instead of guessing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::lsp {

struct Json {
    struct Member;
    enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> items;      // Array
    std::vector<Member> members;  // Object, in the order written

    static Json Bool(bool value);
    static Json Number(double value);
    static Json String(std::string value);
    static Json Array();
    static Json Object();

    bool IsNull() const { return type == Type::Null; }
    bool IsString() const { return type == Type::String; }
    bool IsNumber() const { return type == Type::Number; }
    bool IsObject() const { return type == Type::Object; }
    bool IsArray() const { return type == Type::Array; }
    // The member called `name`, or a null value when there is none or this is no object.
    const Json& operator[](std::string_view name) const;
    // Adds a member or an item; returns *this so records read as one expression.
    Json& Set(std::string name, Json value);
    Json& Push(Json value);
    // A whole number in int range, or `fallback`.
    int64_t Int(int64_t fallback = -1) const;
};

struct Json::Member {
    std::string first;
    Json second;
};

// The value of `text`, or none with `error` set; nesting deeper than 64 is refused.
std::optional<Json> ParseJson(std::string_view text, std::string& error);

// Compact JSON; bytes of strings that are not UTF-8 are written as U+FFFD.
std::string WriteJson(const Json& value);

}  // namespace kel::lsp
