/*
 * Checks the time keywords in the headers of a FITS file and appends each disagreement it finds to
 * a list of Finding records. check_file opens a regular file, reads through a plain view when it
 * is gzip-compressed, and walks its HDUs. It hands each header to check_header, which wraps it in
 * HeaderCards and runs one HduCheck. HduCheck reads TIMESYS first, because every later comparison
 * measures seconds in that scale. It then derives the OBS, BEG, AVG and END instants once and
 * passes them to the checks that compare them. Each finding carries the HDU number, a code, the
 * keywords and values involved and, where one applies, a difference in seconds.
 */
#include "time_check.h"

#include "fits_time.h"

#include "fits_card.h"
#include "fits_header.h"
#include "gzip_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace obsfix {

namespace {

// One keyword's card as the check reads it.
struct Card {
    // Set only when the parse yields a value field, so a keyword with no value counts as absent.
    bool present = false;
    bool string_form = false;
    std::string value;    // a string's quotes undone, trailing blanks removed
    std::string comment;
};

class HeaderCards {
public:
    HeaderCards(const unsigned char *header, std::size_t length) : header_(header), length_(length)
    {
    }

    // The first card of `keyword`, as readers take it.
    Card get(const char *keyword) const
    {
        // The keyword padded with blanks to eight characters, as cards store it: "DATE" becomes
        // "DATE    "; snprintf cuts a longer keyword to eight.
        char key[9];
        std::snprintf(key, sizeof key, "%-8s", keyword);
        Card card;
        // A negative result means no such card; otherwise it is the card's index, which times the
        // card length gives its byte offset.
        long long c = fits_header_find(header_, length_, 1, key, nullptr);
        if (c < 0)
            return card;
        // Header cards are not nul-terminated, so the card is copied into a terminated buffer
        // before parsing.
        char text[FITS_CARD_LENGTH + 1];
        std::memcpy(text, header_ + c * FITS_CARD_LENGTH, FITS_CARD_LENGTH);
        text[FITS_CARD_LENGTH] = '\0';
        fits_card_fields fields;
        fits_card_parse(text, &fields);
        card.present = fields.field_count >= 2;
        card.string_form = fields.string_form;
        card.value = fields.blank_string ? std::string() : std::string(fields.value);
        if (fields.field_count > 2)
            card.comment = fields.comment;
        return card;
    }

private:
    const unsigned char *header_;
    std::size_t length_;
};

// An instant some keyword gives, with the keywords it came from.
struct Timed {
    bool known = false;
    Instant instant;
    std::vector<std::string> keywords;
    std::vector<std::string> values;
};

// The checks of one header, run once through run(); findings go to the caller's vector and the
// cards must outlive the object.
class HduCheck {
public:
    HduCheck(const HeaderCards &cards, int hdu, const CheckOptions &options,
             std::vector<Finding> *findings)
        : cards_(cards), hdu_(hdu), tolerance_(options.tolerance), findings_(findings)
    {
    }

    void run()
    {
        // Must come first: scale_ is empty until it has run, and every later date read and
        // difference uses it.
        read_scale();
        check_date_syntax("DATE", "UTC");
        check_date_syntax("DATEREF", scale_);
        // The instant reads also check the syntax of DATE-x and the DATE-x/MJD-x agreement, and
        // they may judge TIME-OBS before check_time_obs does.
        Timed obs = instant_of("OBS"), beg = instant_of("BEG"), avg = instant_of("AVG"),
              end = instant_of("END");
        check_time_obs();
        check_order(beg, avg);
        check_order(avg, end);
        // beg against end is checked on its own as well, so a misordered pair is still caught when
        // AVG is missing.
        check_order(beg, end);
        check_apart("obs-beg", obs, beg);
        check_reference_times(beg, end);
        check_durations(beg, end);
        check_ut_comment();
        check_date_written(end);
    }

private:
    // difference means something only when has_difference is true.
    void add(const char *code, std::vector<std::string> keywords, std::vector<std::string> values,
             bool has_difference = false, double difference = 0)
    {
        Finding finding;
        finding.hdu = hdu_;
        finding.code = code;
        finding.keywords = std::move(keywords);
        finding.values = std::move(values);
        finding.has_difference = has_difference;
        finding.difference = difference;
        findings_->push_back(std::move(finding));
    }

    // a - b in seconds, in this HDU's time scale.
    double between(const Instant &a, const Instant &b) const
    {
        return seconds_between_in(a, b, scale_);
    }

    // Strictly greater: a difference exactly equal to the tolerance passes.
    bool apart(double seconds) const { return std::fabs(seconds) > tolerance_; }

    void read_scale()
    {
        Card timesys = cards_.get("TIMESYS");
        timesys_given_ = timesys.present;
        // An absent TIMESYS means UTC; an unknown scale is reported but is still used as scale_ by
        // every later check.
        scale_ = timesys.present ? timesys.value : "UTC";
        if (timesys.present && !is_time_scale(scale_))
            add("timesys", {"TIMESYS"}, {timesys.value});
    }

    // A date keyword's syntax; the date when it reads as one.
    FitsDate check_date_syntax(const char *keyword, const std::string &scale)
    {
        FitsDate date;
        Card card = cards_.get(keyword);
        if (!card.present)
            return date;
        // A date given as a number rather than a quoted string is reported, and the default
        // FitsDate is returned.
        if (!card.string_form) {
            add("date-form", {keyword}, {card.value});
            return date;
        }
        date = read_fits_date(card.value, scale);
        if (date.form == DateForm::malformed)
            add("date-form", {keyword}, {card.value});
        else if (date.form == DateForm::space)
            add("date-space", {keyword}, {card.value});
        else if (date.form == DateForm::impossible)
            add("date-impossible", {keyword}, {card.value});
        return date;
    }

    // Absent cards give false silently; a card that is a string or does not read as a number gives
    // a number-form finding and false.
    bool read_number_keyword(const char *keyword, double *value, std::string *text = nullptr)
    {
        Card card = cards_.get(keyword);
        if (!card.present)
            return false;
        if (card.string_form || !read_number(card.value, value)) {
            add("number-form", {keyword}, {card.value});
            return false;
        }
        if (text != nullptr)
            *text = card.value;
        return true;
    }

    // TIME-OBS's seconds of the day, when it is there and reads.
    bool time_obs(double *seconds, std::string *text)
    {
        Card card = cards_.get("TIME-OBS");
        if (!card.present)
            return false;
        if (!card.string_form || !read_time_of_day(card.value, seconds)) {
            // TIME-OBS can be read twice per header (for the OBS instant and in check_time_obs);
            // the flag keeps it to one finding.
            if (!time_obs_judged_)
                add("date-form", {"TIME-OBS"}, {card.value});
            time_obs_judged_ = true;
            return false;
        }
        *text = card.value;
        return true;
    }

    // The instant of OBS, BEG, AVG or END: MJD-x where it is given (the
    // standard lets it override DATE-x), else DATE-x with a time of day
    // (for OBS, a date alone and TIME-OBS).  DATE-x and MJD-x are checked
    // against each other on the way.
    Timed instant_of(const char *which)
    {
        // The syntax findings for DATE-OBS, DATE-BEG, DATE-AVG and DATE-END come from here, not
        // from run().
        std::string date_keyword = std::string("DATE-") + which;
        std::string mjd_keyword = std::string("MJD-") + which;
        FitsDate date = check_date_syntax(date_keyword.c_str(), scale_);
        // Read again to keep the card's raw text for findings.
        Card date_card = cards_.get(date_keyword.c_str());
        Timed from_date;
        // A date written with a space is reported as date-space but its instant is still used.
        bool has_time = date.form == DateForm::date_time || date.form == DateForm::space;
        if (has_time) {
            from_date = Timed{true, date.instant, {date_keyword}, {date_card.value}};
        } else if (date.form == DateForm::date_only && std::strcmp(which, "OBS") == 0) {
            double seconds = 0;
            std::string text;
            if (time_obs(&seconds, &text))
                from_date = Timed{true, instant_plus_in(date.instant, seconds, scale_),
                                  {date_keyword, "TIME-OBS"}, {date_card.value, text}};
        }
        Timed from_mjd;
        std::string mjd_text;
        // The number only validates the card; the instant comes from read_mjd on the card's text.
        double ignored = 0;
        if (read_number_keyword(mjd_keyword.c_str(), &ignored, &mjd_text)) {
            Instant mjd;
            if (read_mjd(mjd_text, &mjd))
                from_mjd = Timed{true, mjd, {mjd_keyword}, {mjd_text}};
        }
        if (from_mjd.known && from_date.known) {
            // Positive when DATE-x is later than MJD-x.
            double difference = between(from_date.instant, from_mjd.instant);
            if (apart(difference))
                add("date-mjd", joined(from_date.keywords, from_mjd.keywords),
                    joined(from_date.values, from_mjd.values), true, difference);
        } else if (from_mjd.known && date.form == DateForm::date_only) {
            // A date alone names a day (of 86,401 s when it ends in a
            // leap second): the MJD must fall within it.
            double into_day = between(from_mjd.instant, date.instant);
            double day_length = between(next_day(date.instant), date.instant);
            if (into_day < -tolerance_ || into_day >= day_length + tolerance_)
                add("date-mjd", {date_keyword, mjd_keyword}, {date_card.value, mjd_text}, true,
                    -into_day);
        }
        // MJD-x wins when both are known, even after they disagreed.
        return from_mjd.known ? from_mjd : from_date;
    }

    static std::vector<std::string> joined(const std::vector<std::string> &a,
                                           const std::vector<std::string> &b)
    {
        std::vector<std::string> all = a;
        all.insert(all.end(), b.begin(), b.end());
        return all;
    }

    void check_time_obs()
    {
        // Read directly, not through check_date_syntax, so a bad DATE-OBS is not reported a second
        // time.
        FitsDate date = read_fits_date(cards_.get("DATE-OBS").value, scale_);
        if (date.form != DateForm::date_time && date.form != DateForm::space)
            return;
        double seconds = 0;
        std::string text;
        if (!time_obs(&seconds, &text))
            return;
        double difference = date.seconds_of_day - seconds;
        if (apart(difference))
            add("time-obs", {"DATE-OBS", "TIME-OBS"}, {cards_.get("DATE-OBS").value, text}, true,
                difference);
    }

    // `earlier` must not come after `later`.
    void check_order(const Timed &earlier, const Timed &later)
    {
        if (!earlier.known || !later.known)
            return;
        double difference = between(earlier.instant, later.instant);
        // between gives earlier minus later, so a positive excess over the tolerance means
        // `earlier` falls after `later`.
        if (difference > tolerance_)
            add("order", {earlier.keywords[0], later.keywords[0]},
                {earlier.values[0], later.values[0]}, true, difference);
    }

    void check_apart(const char *code, const Timed &a, const Timed &b)
    {
        if (!a.known || !b.known)
            return;
        double difference = between(a.instant, b.instant);
        if (apart(difference))
            add(code, joined(a.keywords, b.keywords), joined(a.values, b.values), true,
                difference);
    }

    // The reference time of TSTART and TSTOP: MJDREFI/MJDREFF, MJDREF,
    // JDREFI/JDREFF, JDREF or DATEREF, the first given.
    bool reference_time(Instant *reference)
    {
        double whole = 0, fraction = 0;
        // The first family present wins: a present but unreadable MJDREFI still selects this
        // branch, with 0 for the missing part.
        bool has_whole = read_number_keyword("MJDREFI", &whole);
        bool has_fraction = read_number_keyword("MJDREFF", &fraction);
        std::string text;
        if (has_whole || has_fraction) {
            *reference = Instant{whole, fraction};
            *reference = instant_plus(*reference, 0);
            return true;
        }
        double ignored = 0;
        if (read_number_keyword("MJDREF", &ignored, &text))
            return read_mjd(text, reference);
        has_whole = read_number_keyword("JDREFI", &whole);
        has_fraction = read_number_keyword("JDREFF", &fraction);
        Instant julian;
        if (has_whole || has_fraction)
            julian = Instant{whole, fraction};
        else if (!read_number_keyword("JDREF", &ignored, &text) || !read_mjd(text, &julian))
            julian.day = NAN;
        if (!std::isnan(julian.day)) {
            // JD 2400000.5 is MJD 0.
            *reference = instant_plus(Instant{julian.day - 2400001.0, julian.fraction}, 43200.0);
            return true;
        }
        Card dateref = cards_.get("DATEREF");
        if (!dateref.present)
            return false;
        FitsDate date = read_fits_date(dateref.value, scale_);
        // A DATEREF written with a space, or one that does not read, gives no reference.
        if (date.form != DateForm::date_time && date.form != DateForm::date_only)
            return false;
        *reference = date.instant;
        return true;
    }

    void check_reference_times(const Timed &beg, const Timed &end)
    {
        double start = 0, stop = 0;
        std::string start_text, stop_text;
        bool has_start = read_number_keyword("TSTART", &start, &start_text);
        bool has_stop = read_number_keyword("TSTOP", &stop, &stop_text);
        Instant reference;
        double unit = 1;
        // time_unit is not called when there is no TSTART, no TSTOP or no reference, so a bad
        // TIMEUNIT may go unreported here.
        if ((!has_start && !has_stop) || !reference_time(&reference) || !time_unit(&unit))
            return;
        if (has_start)
            check_apart("tstart",
                        Timed{true, instant_plus_in(reference, start * unit, scale_), {"TSTART"},
                              {start_text}},
                        beg);
        if (has_stop)
            check_apart("tstop",
                        Timed{true, instant_plus_in(reference, stop * unit, scale_), {"TSTOP"},
                              {stop_text}},
                        end);
    }

    // The first call reads TIMEUNIT and reports a bad one once; later calls return the cached
    // result. An absent TIMEUNIT is passed as an empty text.
    bool time_unit(double *seconds)
    {
        if (unit_known_) {
            *seconds = unit_seconds_;
            return unit_usable_;
        }
        unit_known_ = true;
        Card unit = cards_.get("TIMEUNIT");
        unit_usable_ = seconds_per_unit(unit.present ? unit.value : "", &unit_seconds_);
        if (!unit_usable_)
            add("timeunit", {"TIMEUNIT"}, {unit.value});
        *seconds = unit_seconds_;
        return unit_usable_;
    }

    void check_durations(const Timed &beg, const Timed &end)
    {
        if (!beg.known || !end.known)
            return;
        // end minus beg, in seconds.
        double span = between(end.instant, beg.instant);
        double exposure = 0, unit = 1;
        std::string text;
        const char *exposure_keyword = "XPOSURE";
        bool has_exposure = read_number_keyword("XPOSURE", &exposure, &text);
        // An unusable TIMEUNIT disables XPOSURE, and because the XPOSURE card is present the
        // EXPOSURE fallback is skipped as well.
        if (has_exposure && !time_unit(&unit))
            has_exposure = false;
        if (has_exposure) {
            exposure *= unit;
        } else if (!cards_.get("XPOSURE").present) {
            exposure_keyword = "EXPOSURE";  // the older keyword, in seconds
            has_exposure = read_number_keyword("EXPOSURE", &exposure, &text);
        }
        // Only an exposure longer than the span is reported; a shorter one is normal.
        if (has_exposure && exposure - span > tolerance_)
            add("exposure-long", {exposure_keyword, beg.keywords[0], end.keywords[0]},
                {text, beg.values[0], end.values[0]}, true, exposure - span);
        double elapsed = 0;
        // TELAPSE is in TIMEUNIT units and differs from the span in either direction.
        if (read_number_keyword("TELAPSE", &elapsed, &text) && time_unit(&unit) &&
            apart(span - elapsed * unit))
            add("telapse", {"TELAPSE", beg.keywords[0], end.keywords[0]},
                {text, beg.values[0], end.values[0]}, true, span - elapsed * unit);
    }

    // Whether a comment names UT (or UTC) as a word.
    static bool says_ut(const std::string &comment)
    {
        std::string word;
        // Runs one past the end with a blank so that a word ending the comment is still judged:
        // "[UT]" and "UTC-based" match, "OUTPUT" does not.
        for (std::size_t i = 0; i <= comment.size(); ++i) {
            char c = i < comment.size() ? comment[i] : ' ';
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                // Upper-cased so that "ut" and "Utc" match too.
                word += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
                continue;
            }
            if (word == "UT" || word == "UTC")
                return true;
            word.clear();
        }
        return false;
    }

    void check_ut_comment()
    {
        // Only when TIMESYS explicitly names a known scale other than UTC.
        if (!timesys_given_ || !is_time_scale(scale_) || is_utc_scale(scale_))
            return;
        Card date_obs = cards_.get("DATE-OBS");
        if (date_obs.present && says_ut(date_obs.comment))
            add("ut-comment", {"DATE-OBS", "TIMESYS"}, {date_obs.comment, scale_});
    }

    // DATE is when the file was written, in UTC: never before the end.
    void check_date_written(const Timed &end)
    {
        Card written = cards_.get("DATE");
        if (!end.known || !written.present || !written.string_form)
            return;
        // DATE is always read in UTC, whatever TIMESYS says.
        FitsDate date = read_fits_date(written.value, "UTC");
        Instant end_utc;
        if (date.form == DateForm::malformed || date.form == DateForm::impossible ||
            !to_utc(end.instant, scale_, &end_utc))
            return;
        Instant latest = date.instant;
        // A date alone allows the whole day, up to the start of the next.
        if (date.form == DateForm::date_only)
            latest = next_day(latest);  // a date alone: any time that day
        // Positive when the end falls after DATE; it is reported negated, as DATE minus the end.
        double difference = seconds_between_in(end_utc, latest, "UTC");
        if (difference > tolerance_)
            add("date-written", {"DATE", end.keywords[0]}, {written.value, end.values[0]}, true,
                -difference);
    }

    const HeaderCards &cards_;
    int hdu_;
    double tolerance_;
    std::vector<Finding> *findings_;
    std::string scale_;
    bool timesys_given_ = false;
    bool time_obs_judged_ = false;
    bool unit_known_ = false, unit_usable_ = false;
    double unit_seconds_ = 1;
};

} // namespace

// Each call builds a fresh HduCheck, so no cached state carries over between headers.
void check_header(const unsigned char *header, std::size_t length, int hdu,
                  const CheckOptions &options, std::vector<Finding> *findings)
{
    HeaderCards cards(header, length);
    HduCheck(cards, hdu, options, findings).run();
}

int check_file(const char *name, const CheckOptions &options, std::vector<Finding> *findings,
               const char **reason)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG test below then refuses
    // with EINVAL.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat file_status;
    if (fstat(fd, &file_status) != 0) {  // (the status is not read when the call failed)
        int error = errno;
        close(fd);
        return error;
    }
    if (!S_ISREG(file_status.st_mode)) {
        close(fd);
        return EINVAL;
    }
    // A gzip file is read through its plain view (every header); another
    // compression, or a damaged stream, cannot be read.
    byte_source file{}, view{};
    if (byte_source_of_file_start(&file, fd, FITS_BLOCK_LENGTH, file_status.st_size) != 0) {
        int error = errno;
        byte_source_free(&file);
        close(fd);
        return error;
    }
    gzip_view_kind kind = gzip_view_sniff(&file);
    const byte_source *source = &file;
    if (kind != gzip_view_plain) {
        gzip_view_request request{GZIP_VIEW_EVERY_HDU, 0, nullptr};
        gzip_view_facts facts;
        // Only gzip is opened; any other compression gives -1 with EPROTONOSUPPORT.
        int viewed = kind == gzip_view_gzip ? gzip_view_open(&file, &request, &facts, &view) : -1;
        int error = kind != gzip_view_gzip ? EPROTONOSUPPORT : errno;
        if (viewed != 0) {
            byte_source_free(&file);
            close(fd);
            // Static because *reason points into it after the return; each call that fills it
            // overwrites the previous text.
            static char why[300];
            if (kind != gzip_view_gzip)
                std::snprintf(why, sizeof why,
                              "a %s-compressed file, which obsfix does not read; decompress "
                              "it first (gzip files are read)", gzip_view_kind_name(kind));
            else if (error == EBADMSG)
                std::snprintf(why, sizeof why, "a damaged gzip stream: %s", facts.refusal);
            // The reason is set only for an unsupported compression or a damaged gzip stream; for
            // other errors it is left untouched and only the errno is returned.
            if (reason != nullptr && (kind != gzip_view_gzip || error == EBADMSG))
                *reason = why;
            return error;
        }
        source = &view;
    }
    // Bytes after the last HDU that do not read as one are not an HDU; a
    // first header that does not read is no FITS file.
    fits_hdu_walk walk{};
    walk.source = source;
    int found;
    // Each return of 1 gives one header; any other result ends the walk, and a negative one is a
    // failure with errno set.
    while ((found = fits_header_next_hdu(&walk)) == 1)
        check_header(walk.header, static_cast<std::size_t>(walk.length), walk.number, options,
                     findings);
    // Findings from the headers read before a failure stay in *findings; 0 means the walk ended
    // normally.
    int error = found < 0 ? errno : 0;
    fits_header_walk_free(&walk);
    byte_source_free(&view);
    byte_source_free(&file);
    close(fd);
    return error;
}

} // namespace obsfix
