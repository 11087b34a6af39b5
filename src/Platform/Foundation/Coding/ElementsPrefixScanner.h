#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::platform::coding {

// Finds where the last whole element ends in the text of a JSON array's elements (what follows
// its '['), read as it comes and cut anywhere: inside a string or an escape, a number, a word, a
// nested container, or after a comma. It follows the JSON grammar rather than counting braces, so a
// "}," or a bracket inside a string is text, and an element is whole only once its last character
// is read (a number only once the character after it is). It keeps one bit per open container (those of
// the outer kLevelsHeld levels within the scanner itself): the text's length and nesting cost no recursion
// and no copy. The first byte that breaks the grammar (the array's own ']' included) ends the scan;
// nothing after it counts, and where that ']' stands is kept, so the owner can read what follows
// the array by its own rules.
//
// It reads JSON as this system's encoder writes it, and nothing wider: text in valid UTF-8, an
// escaped surrogate only as half of a pair, and numbers that a double holds (a longer number than
// the encoder ever writes, or one past a double's range such as 1e999, breaks the grammar); with
// Elements::objects, every element of the array is an object with members (an event). A reader
// that must tell its own records from other objects reads with a TopWatcher, which is told what
// stands at each element's top as it comes and may end the scan there.
class ElementsPrefixScanner {
public:
    enum class Elements : std::uint8_t { any, objects };

    // Told of each element's top as it is read: its member names and the values that are texts.
    class TopWatcher {
    public:
        // The longest text told as it is: a longer one is told cut to this length.
        static constexpr std::size_t kLongestText = 24;

        // An element begins.
        virtual void elementBegins() = 0;
        // A text at the element's top ended: a member's name, or a member's value. `text` holds its
        // bytes as written, escapes included, cut to kLongestText (`whole` false then). False ends
        // the scan at the text's closing quote, as a byte that breaks the grammar would.
        virtual bool topText(std::string_view text, bool name, bool whole) = 0;
        // The element's last byte comes; false ends the scan there, the element not whole.
        virtual bool elementEnds() = 0;

    protected:
        ~TopWatcher() = default;
    };

    // The containers open at once whose kinds it holds within itself; deeper ones take memory.
    static constexpr std::size_t kLevelsHeld = 512;

    ElementsPrefixScanner(Elements elements, std::size_t deepest) : elements_(elements), deepest_(deepest) {}

    // Reads the next bytes of the text; nothing once the scan has ended.
    void scan(std::string_view text) { scanWith<false>(text, nullptr); }
    // The same, telling `watcher` of each element's top.
    void scan(std::string_view text, TopWatcher& watcher) { scanWith<true>(text, &watcher); }

    // The length of the text up to the end of the last whole element, every element before it
    // whole and separated from the next by a comma; 0 while no element is whole.
    std::uint64_t wholeLength() const { return wholeLength_; }
    // The same up to the end of the element before the last whole one; 0 when there is none.
    std::uint64_t wholeLengthBeforeLast() const { return wholeLengthBeforeLast_; }
    // How many elements are whole.
    std::uint64_t wholeElements() const { return wholeElements_; }
    // True when the byte that ended the scan came right after a whole element, where a ',' or the
    // array's ']' was due, or the next element after its ',': the element's own '}' may have been
    // the damage.
    bool brokeAfterElement() const { return brokeAfterElement_; }
    // True when it broke so after the element's ','.
    bool brokeAfterComma() const { return brokeAfterElement_ && expect_ == Expect::value; }
    // True while the text read so far ends right after a whole element, or after its ','.
    bool atElementEnd() const {
        return !ended_ && depth() == 0 && token_ == Token::none &&
               (expect_ == Expect::commaOrClose || expect_ == Expect::value) && wholeElements_ > 0;
    }
    // True once a byte broke the grammar: more text changes nothing.
    bool ended() const { return ended_; }
    // The offset of the array's own ']' when the scan ended there, every element before it whole
    // and none missing after a comma; nothing otherwise.
    std::optional<std::uint64_t> closedAt() const { return closedAt_; }
    // The bytes read so far; once the scan has ended, the offset of the byte that ended it.
    std::uint64_t offset() const { return offset_; }
    // True when the next byte, `next`, is read as a scan started afresh there would read it: at
    // the top level between elements, where `next` starts an element or closes the array. From
    // there on both scans read the same.
    bool readsAsFresh(char next) const;

    // Riding. A scan begun later in the same text, at a '{' that this one reads as a value inside a
    // container, reads every byte inside that value as this one does, in the same state: what
    // holds a value changes nothing in how it reads. So it rides on this one rather than read them
    // again: it is told only what it would see at its own top level (the texts at its element's
    // top, and where the element ends), and the bytes between its elements, which stand in that
    // container, this one hands it one by one as it reads them; where its next element is a value
    // of this one's too, it rides on inside it. It leaves where the two would part: at a byte one of
    // them breaks at and the other reads (the container's own end is one), or where its element
    // breaks. From there it reads alone, from its offset(). Only a scan that tells a TopWatcher
    // carries riders, at most one at each depth, and one that ends lets them all go. A rider's
    // elements are objects with members, as Elements::objects reads them.
    //
    // A rider begins as a Head, which watches its first element and holds nothing else: objects
    // nested in each other may each begin a rider, and only those whose first element ends whole
    // need more. Then the Head is asked for a fresh scanner, which stands as one that has read
    // that element, and for the watcher of the elements after it.
    //
    // A rider's nesting is bounded from where it began: one whose element goes deeper than the
    // owner's `deepest` containers, its own included, breaks there. So however deep a text nests,
    // a scan carries at most some `deepest` riders. A scan that reads alone nests as deep as the
    // text does, at one bit a level.
    class Head : public TopWatcher {
    public:
        // The first element has ended whole: the scanner and watcher the rider reads on with;
        // no scanner when it reads no further.
        virtual std::pair<ElementsPrefixScanner*, TopWatcher*> readsOn() = 0;

    protected:
        ~Head() = default;
    };

    // Whether a scan begun at the next byte, a '{', may ride on this one.
    bool mayCarry() const;
    // A scan begun at the next byte rides on this one, `head` watching its first element; `id`
    // names it among those that leave.
    void carry(Head& head, std::uint64_t id);
    // Whether a rider still rides on this one.
    bool carries() const { return !riders_.empty(); }
    // The rider whose top level this one reads now, between its elements: it reads the next byte
    // as it would alone.
    std::optional<std::uint64_t> riderBetweenElements() const;
    // Adds the riders that left since the last call, in the order they left, to `ids`, and tells
    // the work spent on riders since then: one for each byte handed and each thing told.
    std::uint64_t takeLeft(std::vector<std::uint64_t>& ids);

private:
    // What may come next between tokens.
    enum class Expect : std::uint8_t { value, valueOrClose, key, keyOrClose, colon, commaOrClose };
    // The token being read.
    enum class Token : std::uint8_t { none, string, escape, unicode, word, number };
    // Where a number stands: what it has read last.
    enum class NumberPart : std::uint8_t { sign, zero, integer, dot, fraction, exponentMark, exponentSign, exponent };

    // Each step reads one byte; `kWatched`, whether a TopWatcher is told, is fixed per scan so that
    // a read that tells none pays nothing for it.
    template <bool kWatched>
    void scanWith(std::string_view text, TopWatcher* watcher);
    template <bool kWatched>
    bool step(char c, TopWatcher* watcher);
    template <bool kWatched>
    bool between(char c, TopWatcher* watcher);
    template <bool kWatched>
    bool betweenTokens(char c, TopWatcher* watcher);
    template <bool kWatched>
    bool startValue(char c, TopWatcher* watcher);
    template <bool kWatched>
    bool inString(char c, TopWatcher* watcher);
    template <bool kWatched>
    bool close(bool object, TopWatcher* watcher);
    bool inUTF8Sequence(unsigned char c);
    bool unicodeEscapeEnds();
    bool inNumber(char c);
    bool numberMayEnd() const;
    bool numberFitsADouble() const;
    // Inside a string, in a run of characters that need no look beyond their own byte.
    bool inPlainText() const { return token_ == Token::string && utf8Left_ == 0 && !lowSurrogateDue_; }
    void valueEnds(std::uint64_t end);
    // Inside a text at an element's top, whose bytes a watcher is told.
    bool inTopText() const { return depth() == 1; }
    // Inside a text at the top of an element of its own or of its rider's.
    bool inToldText() const { return inTopText() || (!riders_.empty() && depth() == riders_.back().depth + 1); }
    std::size_t depth() const { return depth_; }
    std::uint64_t& objectsWord(std::size_t depth) {
        return depth < kLevelsHeld ? objects_[depth / 64] : deeperObjects_[(depth - kLevelsHeld) / 64];
    }
    bool innermostIsObject() const {
        const auto word = depth_ < kLevelsHeld ? objects_[depth_ / 64] : deeperObjects_[(depth_ - kLevelsHeld) / 64];
        return (word >> depth_ % 64 & 1) != 0;
    }
    // Opens a container.
    template <bool kWatched>
    bool open(bool object);
    // Tells the watcher whose text has just ended: false when it ends this scan.
    bool tellText(TopWatcher* watcher);
    // Hands the last rider, between its elements, the byte this one reads next.
    void handOn(char c);
    // The element of the last rider has ended at this one's byte, its '}'; `empty`, it held no member.
    void riderElementEnds(bool empty);
    // The last rider leaves.
    void leave();
    // Every rider leaves, its element broken by the byte that broke this one.
    void leaveAll();
    // The first rider leaves, its element broken: it went deeper than an element may.
    void leaveTooDeep();
    // Stands as a fresh scanner that has read one whole element, `length` bytes long.
    void oneElementRead(std::uint64_t length) {
        valueEnds(length);
        offset_ = length;
    }
    // The scan breaks at `offset`, the byte read there broke it.
    void breakAt(std::uint64_t offset) {
        offset_ = offset;
        brokeAfterElement_ = atElementEnd();
        ended_ = true;
    }
    void beginTopText() {
        topTextLength_ = 0;
        topTextWhole_ = true;
    }
    void keepTopText(std::string_view bytes) {
        const auto room = TopWatcher::kLongestText - topTextLength_;
        if (bytes.size() > room) topTextWhole_ = false;
        bytes = bytes.substr(0, room);
        bytes.copy(topText_ + topTextLength_, bytes.size());
        topTextLength_ += bytes.size();
    }

    // Far longer than any number the encoder writes (a double's shortest text, or a decimal's
    // text of at most 38 digits and an exponent within 128 places).
    static constexpr std::size_t kLongestNumber = 256;

    Elements elements_;
    std::size_t deepest_;
    // The text at an element's top being read, for a watcher.
    char topText_[TopWatcher::kLongestText] = {};
    std::size_t topTextLength_ = 0;
    bool topTextWhole_ = true;
    bool brokeAfterElement_ = false;
    Expect expect_ = Expect::valueOrClose;  // the array may be empty
    Token token_ = Token::none;
    bool stringIsKey_ = false;
    int hexLeft_ = 0;
    std::uint32_t escapedUnit_ = 0;  // the UTF-16 unit of a \u escape, as its hex digits come
    bool lowSurrogateDue_ = false;   // a high surrogate was escaped: its low half must follow
    int utf8Left_ = 0;               // continuation bytes still due in a UTF-8 sequence
    unsigned char utf8Low_ = 0x80;   // the range of the next continuation byte
    unsigned char utf8High_ = 0xBF;
    std::string_view word_;
    std::size_t wordAt_ = 0;
    NumberPart number_ = NumberPart::sign;
    std::string numberText_;
    // One bit per open container, true for an object: the one at depth d (from 1) is bit d of
    // objects_ while d < kLevelsHeld, and bit d - kLevelsHeld of deeperObjects_ past that.
    std::array<std::uint64_t, kLevelsHeld / 64> objects_{};
    std::deque<std::uint64_t> deeperObjects_;  // grows without moving what it holds
    std::size_t depth_ = 0;                    // the containers open
    std::uint64_t offset_ = 0;                 // of the byte being read
    std::uint64_t wholeLength_ = 0;
    std::uint64_t wholeLengthBeforeLast_ = 0;
    std::uint64_t wholeElements_ = 0;
    bool ended_ = false;
    std::optional<std::uint64_t> closedAt_;

    // A scan riding on this one: its elements stand in the container open at `depth`.
    struct Rider {
        ElementsPrefixScanner* scanner;  // none while this one reads its first element for it
        TopWatcher* watcher;             // its Head while it has no scanner
        std::uint64_t shift;             // this one's offset where it began
        std::size_t depth;
        std::uint64_t id;
    };
    std::deque<Rider> riders_;  // the deepest last
    std::vector<std::uint64_t> left_;
    std::uint64_t ridersWork_ = 0;
};

}  // namespace qor::platform::coding
