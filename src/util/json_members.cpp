#include "util/json_members.hpp"

#include <vector>

namespace qm::util {
namespace {

using json = nlohmann::json;

// Receives the parser's events for the whole text; builds the value of one member at a
// time and hands it over when it is complete.
class MemberReader {
  public:
    MemberReader(std::size_t max_depth, ObjectMembers& out) : max_depth_(max_depth), out_(out) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return scalar(value); }
    bool string(json::string_t& value) { return scalar(std::move(value)); }
    bool binary(json::binary_t&) { return refuse("binary values are not JSON text"); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        if (depth_ == 1) {
            member_key_ = std::move(name);
        } else if (!skipping_) {
            inner_key_ = std::move(name);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        std::string_view text = e.what();
        // "[json.exception.parse_error.101] parse error at …": the reader's words only.
        if (text.starts_with('[')) {
            const auto end = text.find("] ");
            if (end != std::string_view::npos) text.remove_prefix(end + 2);
        }
        return refuse(std::string(text));
    }

  private:
    bool refuse(std::string reason) {
        if (!out_.error) out_.error = std::move(reason);
        return false;
    }

    // Where a new value goes inside the member being built.
    json* place(json value) {
        if (open_.empty()) {
            member_ = std::move(value);
            return &member_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[inner_key_] = std::move(value));
    }

    bool scalar(json value) {
        if (depth_ == 0) return refuse("the text is not a JSON object");
        if (depth_ == 1) {
            out_.members[member_key_] = std::move(value);
        } else if (!skipping_) {
            place(std::move(value));
        }
        return true;
    }

    bool open(json container) {
        if (depth_ == 0 && !container.is_object()) return refuse("the text is not a JSON object");
        ++depth_;
        if (depth_ == 1 || skipping_) return true;
        if (depth_ > max_depth_) {
            // Counted, not built, up to the member's end; the members after it are read.
            skipping_ = true;
            open_.clear();
            member_ = nullptr;
            if (!out_.error) {
                out_.error = "nested more than " + std::to_string(max_depth_) + " levels deep";
            }
            return true;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 0) return true;
        if (!skipping_) open_.pop_back();
        if (depth_ == 1) {
            if (!skipping_) out_.members[member_key_] = std::move(member_);
            skipping_ = false;
            member_ = nullptr;
        }
        return true;
    }

    const std::size_t max_depth_;
    ObjectMembers& out_;
    std::size_t depth_ = 0;  // open arrays and objects, the outer object included
    bool skipping_ = false;  // the current member is nested too deeply
    std::string member_key_;
    std::string inner_key_;
    json member_;              // the member value being built
    std::vector<json*> open_;  // its containers not yet closed, innermost last
};

}  // namespace

ObjectMembers read_object_members(std::string_view text, std::size_t max_depth) {
    ObjectMembers out;
    MemberReader reader(max_depth, out);
    (void)json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
    return out;
}

}  // namespace qm::util
