#include "DirtyTiles.h"

#include <algorithm>
#include <bit>

namespace kvarnel {

namespace {

int tilesFor(int pixels)
{
    return (pixels + DirtyTiles::tileSize - 1) / DirtyTiles::tileSize;
}

} // namespace

void DirtyTiles::grow(int words, int rows)
{
    // The widget grew. Qt 6.4 repaints a grown window whole on X11, but with static contents a
    // platform may repaint only the area gained, so each mark stays where it was.
    std::vector<Word> marks(static_cast<std::size_t>(words) * static_cast<std::size_t>(rows));
    for (const int row : markedRows_) {
        std::copy_n(marks_.begin() + static_cast<std::ptrdiff_t>(row) * words_, words_,
                    marks.begin() + static_cast<std::ptrdiff_t>(row) * words);
    }
    marks_.swap(marks);
    firstWord_.resize(static_cast<std::size_t>(rows), 1);
    lastWord_.resize(static_cast<std::size_t>(rows), 0);
    words_ = words;
    rows_ = rows;
}

void DirtyTiles::mark(const QRect& rect, QSize bounds)
{
    const int left = std::max(rect.left(), 0);
    const int top = std::max(rect.top(), 0);
    const int right = std::min(rect.right(), bounds.width() - 1);
    const int bottom = std::min(rect.bottom(), bounds.height() - 1);
    if (left > right || top > bottom) {
        return;
    }
    const int words = (tilesFor(bounds.width()) + wordBits - 1) / wordBits;
    const int rows = tilesFor(bounds.height());
    if (words > words_ || rows > rows_) {
        grow(std::max(words, words_), std::max(rows, rows_));
    }
    const int first = left / tileSize;
    const int last = right / tileSize;
    const int firstWord = first / wordBits;
    const int lastWord = last / wordBits;
    // In locals, as the stores of marks could change the members as far as the compiler knows.
    std::int32_t* const firsts = firstWord_.data();
    std::int32_t* const lasts = lastWord_.data();
    const auto noteRow = [&](int row) __attribute__((always_inline)) {
        std::int32_t& marked = firsts[row];
        std::int32_t& lastMarked = lasts[row];
        if (marked > lastMarked) {
            markedRows_.push_back(row);
            marked = firstWord;
            lastMarked = lastWord;
        } else {
            marked = std::min(marked, firstWord);
            lastMarked = std::max(lastMarked, lastWord);
        }
    };
    const std::ptrdiff_t wordsPerRow = words_;
    const int topRow = top / tileSize;
    const int bottomRow = bottom / tileSize;
    Word* line = marks_.data() + topRow * wordsPerRow + firstWord;
    // A ring's rectangle lies within one word of its rows nearly always.
    if (firstWord == lastWord) {
        const Word mask = (~Word{0} >> (wordBits - 1 - last % wordBits))
                          & (~Word{0} << (first % wordBits));
        for (int row = topRow; row <= bottomRow; ++row, line += wordsPerRow) {
            *line |= mask;
            noteRow(row);
        }
        return;
    }
    for (int row = topRow; row <= bottomRow; ++row, line += wordsPerRow) {
        for (int word = firstWord; word <= lastWord; ++word) {
            const int from = word == firstWord ? first % wordBits : 0;
            const int to = word == lastWord ? last % wordBits : wordBits - 1;
            line[word - firstWord] |= (~Word{0} >> (wordBits - 1 - to)) & (~Word{0} << from);
        }
        noteRow(row);
    }
}

void DirtyTiles::takeRow(int row)
{
    runs_.clear();
    Word* const line = marks_.data() + static_cast<std::ptrdiff_t>(row) * words_;
    auto& first = firstWord_[static_cast<std::size_t>(row)];
    auto& last = lastWord_[static_cast<std::size_t>(row)];
    for (int word = first; word <= last; ++word) {
        Word bits = line[word];
        line[word] = 0;
        while (bits != 0) {
            const int start = std::countr_zero(bits);
            // Zeros come in at the top, so the run ends within the word.
            const int length = std::countr_zero(static_cast<Word>(~(bits >> start)));
            const Run run{word * wordBits + start, word * wordBits + start + length - 1};
            // A run that goes on in the next word has no gap before it.
            if (!runs_.empty() && run.left - runs_.back().right - 1 <= mergeGap) {
                runs_.back().right = run.right;
            } else {
                runs_.push_back(run);
            }
            bits = start + length >= wordBits ? 0 : bits & (~Word{0} << (start + length));
        }
    }
    first = 1;
    last = 0;
}

QRegion DirtyTiles::take(QSize bounds)
{
    if (markedRows_.empty()) {
        return {};
    }
    // QRegion::setRects takes rectangles without sorting or merging them, but only in its own
    // banded form: rows of non-touching spans, sorted, with equal neighbouring rows merged into
    // one band. Rows of runs give exactly that shape, once the rows are in order.
    std::sort(markedRows_.begin(), markedRows_.end());
    const int width = bounds.width();
    const int height = bounds.height();
    rects_.clear();
    band_.clear();
    int bandTop = 0;
    int bandBottom = -1;
    int bandRow = -2;
    const auto closeBand = [&] {
        for (const Run& run : band_) {
            rects_.emplace_back(QPoint(run.left * tileSize, bandTop),
                                QPoint(std::min((run.right + 1) * tileSize, width) - 1, bandBottom));
        }
        band_.clear();
    };
    for (const int row : markedRows_) {
        takeRow(row);
        // Rows and tiles past the bounds, left by a shrink, are dropped with the rest.
        while (!runs_.empty() && runs_.back().left * tileSize >= width) {
            runs_.pop_back();
        }
        if (runs_.empty() || row * tileSize >= height) {
            continue;
        }
        const int rowTop = row * tileSize;
        const int rowBottom = std::min(rowTop + tileSize, height) - 1;
        if (row == bandRow + 1 && runs_ == band_) {
            bandBottom = rowBottom;
        } else {
            closeBand();
            band_.swap(runs_);
            bandTop = rowTop;
            bandBottom = rowBottom;
        }
        bandRow = row;
    }
    closeBand();
    markedRows_.clear();
    QRegion region;
    region.setRects(rects_.data(), static_cast<int>(rects_.size()));
    return region;
}

} // namespace kvarnel
