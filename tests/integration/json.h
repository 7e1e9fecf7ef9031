// A small JSON reader for the tests' reports: objects, arrays, strings,
// numbers, true, false and null. Malformed text gives a null value and
// ok() false, so a test sees a broken report as a failure.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json {

// Turns JSON text into a tree of Value nodes by recursive descent. Reader::parse() asks value()
// for the outermost value, and value() calls itself for members and elements, all of them
// advancing the one index i_ through a private copy of the text. An error clears ok_, which
// nothing sets again, so the loops stop and parse() drops the partial tree; a Reader therefore
// serves one text and one parse. Lookups on a Value never insert: a missing key or index yields a
// shared null Value, so chained lookups need no checks.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Value> a;
    std::map<std::string, Value> o;

    bool is_null() const { return kind == Null; }
    const Value &operator[](const std::string &key) const
    {
        static const Value none;
        auto it = o.find(key);
        return it == o.end() ? none : it->second;
    }
    const Value &operator[](size_t i) const
    {
        static const Value none;
        return i < a.size() ? a[i] : none;
    }
    bool has(const std::string &key) const { return o.count(key) != 0; }
    // Scalars have no members, so their size is 0, a string's included.
    size_t size() const { return kind == Array ? a.size() : o.size(); }
};

class Reader {
public:
    explicit Reader(const std::string &text) : t_(text) {}
    Value parse()
    {
        Value v = value();
        // Only white space may follow the outermost value: "{} x" fails although the object itself
        // was read.
        space();
        if (i_ != t_.size())
            ok_ = false;
        return ok_ ? v : Value{};
    }
    bool ok() const { return ok_; }

private:
    void space()
    {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_])))
            i_++;
    }
    bool eat(char c)
    {
        space();
        if (i_ < t_.size() && t_[i_] == c) {
            i_++;
            return true;
        }
        return false;
    }
    bool word(const char *w)
    {
        std::string s(w);
        // A mismatch leaves the index where it was, so the next literal can be tried at the same
        // place.
        if (t_.compare(i_, s.size(), s) != 0)
            return false;
        i_ += s.size();
        return true;
    }
    std::string str()
    {
        std::string out;
        if (!eat('"')) {
            ok_ = false;
            return out;
        }
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_++];
            if (c == '\\' && i_ < t_.size()) {
                char e = t_[i_++];
                if (e == 'u' && i_ + 4 <= t_.size()) {
                    out += char(std::strtol(t_.substr(i_, 4).c_str(), nullptr, 16));
                    i_ += 4;
                } else {
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
            } else {
                out += c;
            }
        }
        if (!eat('"'))
            ok_ = false;
        return out;
    }
    Value value()
    {
        Value v;
        space();
        // The depth limit bounds the recursion, so deeply nested text fails instead of exhausting
        // the stack.
        if (i_ >= t_.size() || depth_ > 64) {
            ok_ = false;
            return v;
        }
        char c = t_[i_];
        if (c == '{') {
            depth_++;
            i_++;
            v.kind = Value::Object;
            if (!eat('}'))
                do {
                    std::string k = str();
                    if (!eat(':')) {
                        ok_ = false;
                        return v;
                    }
                    // A repeated key overwrites the earlier member, so the last one counts.
                    v.o[k] = value();
                } while (ok_ && eat(','));
            // For "{}" the closing brace is already consumed and the map is empty, so only an
            // object with members looks for it here.
            if (v.o.size() && !eat('}'))
                ok_ = false;
            depth_--;
        } else if (c == '[') {
            depth_++;
            i_++;
            v.kind = Value::Array;
            if (!eat(']')) {
                // A trailing comma is an error: in "[1,]" the second value() meets the bracket,
                // which is no number, and clears ok_.
                do
                    v.a.push_back(value());
                while (ok_ && eat(','));
                if (!eat(']'))
                    ok_ = false;
            }
            depth_--;
        } else if (c == '"') {
            v.kind = Value::String;
            v.s = str();
        } else if (word("null")) {
        } else if (word("true") || word("false")) {
            v.kind = Value::Bool;
            // The index is already past the word, so its last two letters tell which it was: "ue"
            // for true, "se" for false.
            v.b = t_[i_ - 1] == 'e' && t_[i_ - 2] == 'u';
        } else {
            char *end = nullptr;
            v.kind = Value::Number;
            v.n = std::strtod(t_.c_str() + i_, &end);
            // When strtod converts nothing, end stays at the start, which is how any unknown word
            // is caught.
            if (end == t_.c_str() + i_)
                ok_ = false;
            i_ = size_t(end - t_.c_str());
        }
        return v;
    }

    std::string t_;
    size_t i_ = 0;
    int depth_ = 0;
    bool ok_ = true;
};

}  // namespace json
