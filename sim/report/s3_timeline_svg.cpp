/*
 * Draws the timeline as one SVG string, appended from the top down: background, titles, axis with
 * grid, one row per phase, legend. The first pass over the phases finds the earliest start and the
 * latest end, and the x position of each bar, step and wait follows from that span, so it must
 * finish before anything is placed. SVG paints in document order, so the order of the appends
 * decides what covers what: grid, then phase bar, then steps, then waits. Names are shortened
 * first and escaped last, by the helpers that write them out.
 */
#include "sim/report/s3_timeline_svg.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

// Sizes are in SVG user units. The plot gets what the two columns leave, 1200 - 240 - 110 = 850,
// so it runs from x = 240 to x = 1090.
constexpr double kWidth = 1200;
constexpr double kLabelColumn = 240;  // phase names
constexpr double kTotalColumn = 110;  // each phase's time
constexpr double kPlotWidth = kWidth - kLabelColumn - kTotalColumn;
constexpr double kAxisY = 68;
constexpr double kFirstRowY = 82;
constexpr double kRowHeight = 34;
constexpr double kBarHeight = 22;
// An estimate, as no font is measured here; it decides how many characters of a label go into a
// step's segment.
constexpr double kCharWidth = 6.2;  // of the 11-pixel sans-serif labels, roughly
constexpr size_t kPhaseNameChars = 36;
constexpr const char* kStepColours[] = {"#4c78a8", "#72b7b2", "#54a24b", "#b279a2", "#9d755d"};

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// At most `chars` characters; a shortened text ends in an ellipsis.
std::string Shortened(const std::string& text, size_t chars) {
  if (text.size() <= chars) return text;
  // No room for a letter beside the ellipsis. This also keeps chars - 1 below from wrapping around
  // at 0. With 4 chars, "GPP port training" becomes "GPP" and the ellipsis.
  if (chars <= 1) return "";
  return text.substr(0, chars - 1) + "\u2026";
}

std::string Title(const std::string& text) {
  return "<title>" + XmlEscaped(text) + "</title>";
}

// The title is escaped, but the attributes go in as they are, so pass only markup written in this
// code there, never a name from the timeline.
std::string Rect(double x, double y, double width, double height, const std::string& attributes,
                 const std::string& title) {
  return "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) + "\" height=\"" +
         Number(height) + "\" " + attributes + ">" + Title(title) + "</rect>\n";
}

std::string Text(double x, double y, const std::string& attributes, const std::string& text) {
  return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" " + attributes + ">" + XmlEscaped(text) + "</text>\n";
}

// The axis step: 1, 2 or 5 times a power of ten, giving about eight ticks over the span.
uint64_t TickStep(uint64_t span) {
  // Takes the smallest such step that covers the span in eight intervals or fewer. For a span of
  // 1000000, 100000 * 8 falls short and 200000 * 8 suffices, so the ticks stand at 0, 200000 and
  // so on up to 1000000.
  uint64_t step = 1;
  for (;;) {
    for (uint64_t factor : {1, 2, 5}) {
      if (step * factor * 8 >= span) return step * factor;
    }
    step *= 10;
  }
}

}  // namespace

// Works in one pass over the input, so the & of an entity it has just written is not escaped
// again. Other bytes pass unchanged, which keeps multi-byte characters such as the ellipsis whole.
std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string TimelineSvg(const std::vector<TimelinePhase>& phases) {
  uint64_t first = phases.empty() ? 0 : phases.front().startNs;
  uint64_t last = first;
  // Phases can overlap, since a handler's phase spans those within it, so the last one in the list
  // need not end last. Both ends are searched for.
  for (const TimelinePhase& phase : phases) {
    first = std::min(first, phase.startNs);
    last = std::max(last, phase.startNs + phase.ns);
  }
  // At least 1, so that xOf never divides by zero when there are no phases or they took no time.
  const uint64_t span = std::max<uint64_t>(last - first, 1);
  // Needs ns >= first, as the subtraction is unsigned. With first = 1000 and span = 2000, ns =
  // 2000 lands at 240 + 1000 * 850 / 2000 = 665.
  auto xOf = [&](uint64_t ns) {
    return kLabelColumn + static_cast<double>(ns - first) * kPlotWidth / static_cast<double>(span);
  };
  // The picture grows with the rows: three phases put the legend at 82 + 34 * 3 + 16 = 200 and
  // make the height 240.
  const double legendY = kFirstRowY + kRowHeight * static_cast<double>(phases.size()) + 16;
  const double height = legendY + 40;

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" + Number(height) +
         "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(height) +
         "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  // The red hatching that the wait bars and the legend refer to as url(#wait); the id must match
  // there. It is partly transparent, so the step beneath a wait stays visible.
  svg +=
      "<defs><pattern id=\"wait\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"3\" height=\"6\" fill=\"#d62728\" "
      "fill-opacity=\"0.6\"/></pattern></defs>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg +=
      Text(12, 24, "font-size=\"15\" font-weight=\"bold\"", "S3 cycle: sleep entry, resume-script replay, resume SMIs");
  svg +=
      Text(12, 42, "fill=\"#555555\"", "simulated time from the sleep-entry SMI; total " + DurationText(last - first));

  // Axis, ticks and grid.
  const double gridBottom = kFirstRowY + kRowHeight * static_cast<double>(phases.size());
  svg += "<line x1=\"" + Number(kLabelColumn) + "\" y1=\"" + Number(kAxisY) + "\" x2=\"" +
         Number(kLabelColumn + kPlotWidth) + "\" y2=\"" + Number(kAxisY) + "\" stroke=\"#333333\"/>\n";
  const uint64_t step = TickStep(span);
  // Ticks are counted from the first phase's start, so the labels begin at zero whatever the
  // simulated clock read then. A tick falls on the end of the span only if the step divides it.
  for (uint64_t at = 0; at <= span; at += step) {
    const double x = xOf(first + at);
    svg += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(kAxisY - 4) + "\" x2=\"" + Number(x) + "\" y2=\"" +
           Number(gridBottom) + "\" stroke=\"#dddddd\"/>\n";
    svg += Text(x, kAxisY - 7, "text-anchor=\"middle\" fill=\"#333333\"", DurationText(at));
  }

  for (size_t row = 0; row < phases.size(); ++row) {
    const TimelinePhase& phase = phases[row];
    // Centres the bar in its row: row 0 starts at 82 and its bar at 82 + (34 - 22) / 2 = 88. The
    // text baseline is then 88 + 11 + 4 = 103, a little below the bar's middle so that the letters
    // look centred.
    const double y = kFirstRowY + kRowHeight * static_cast<double>(row) + (kRowHeight - kBarHeight) / 2;
    const double textY = y + kBarHeight / 2 + 4;
    std::string about = phase.name + " (in " + phase.stretch;
    if (phase.handlers) about += ", " + std::to_string(*phase.handlers) + " handler(s)";
    about += "): " + DurationText(phase.ns) + ", " + AccessesText(phase.accesses);
    // The group gives the name label a tooltip, which Text alone does not write; a name cut at
    // kPhaseNameChars can still be read in full there.
    svg += "<g>" + Title(about) + "\n";
    svg += Text(kLabelColumn - 8, textY, "text-anchor=\"end\"", Shortened(phase.name, kPhaseNameChars));
    svg += "</g>\n";
    const double x0 = xOf(phase.startNs);
    // The minimum width keeps a phase of no or very short time visible; the steps and waits below
    // have minimums for the same reason.
    svg += Rect(x0, y, std::max(xOf(phase.startNs + phase.ns) - x0, 1.5), kBarHeight,
                "fill=\"#d9dee6\" stroke=\"#8a94a6\"", about);
    // Steps cover the phase's bar, so the grey left showing is time outside any step. The colours
    // repeat after the last one.
    for (size_t i = 0; i < phase.steps.size(); ++i) {
      const TimelineStep& s = phase.steps[i];
      const double sx = xOf(s.startNs);
      const double width = std::max(xOf(s.startNs + s.ns) - sx, 1.0);
      const std::string full = s.name + ": " + DurationText(s.ns) + ", " + AccessesText(s.accesses);
      svg += Rect(sx, y + 2, width, kBarHeight - 4,
                  std::string("fill=\"") + kStepColours[i % std::size(kStepColours)] + "\"", full);
      // A width of 100 gives 94 / 6.2, so 15 characters. The narrowest segment, 1.0, gives a small
      // negative value above -1, which the cast truncates to 0; a minimum width low enough to
      // reach -1 would make the cast undefined.
      const size_t fits = static_cast<size_t>((width - 6) / kCharWidth);
      if (fits >= 4) {
        svg += Text(sx + 3, textY, "fill=\"#ffffff\" pointer-events=\"none\"",
                    Shortened(s.name + " " + DurationText(s.ns), fits));
      }
    }
    for (const TimelineWait& wait : phase.waits) {
      const double wx = xOf(wait.startNs);
      svg +=
          Rect(wx, y, std::max(xOf(wait.endNs) - wx, 3.0), kBarHeight, "fill=\"url(#wait)\" stroke=\"#d62728\"",
               "wait ran out in " + wait.step + ": " + wait.what + ", register " + FormatAddress(Space::Mem, wait.reg));
    }
    svg += Text(kWidth - kTotalColumn + 8, textY, "fill=\"#333333\"", DurationText(phase.ns));
  }
  // The axis is still drawn in this case, over a span of 1 ns, so the result stays a complete
  // document.
  if (phases.empty()) svg += Text(kLabelColumn, kFirstRowY + 16, "", "no phases ran");

  // Legend.
  svg += Rect(12, legendY, 14, 12, "fill=\"#d9dee6\" stroke=\"#8a94a6\"", "phase");
  svg += Text(32, legendY + 10, "", "phase (its time outside any step)");
  svg += Rect(250, legendY, 14, 12, std::string("fill=\"") + kStepColours[0] + "\"", "step");
  svg += Text(270, legendY + 10, "", "step (name and time; full text in its tooltip)");
  svg += Rect(560, legendY, 14, 12, "fill=\"url(#wait)\" stroke=\"#d62728\"", "wait that ran out");
  svg += Text(580, legendY + 10, "", "wait that ran out (a noted one from the start of its step)");
  svg += "</svg>\n";
  return svg;
}

}  // namespace sim
