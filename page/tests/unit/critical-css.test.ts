// The first frame's inline styles: every rule that can match the frame's
// elements, in the stylesheet's order and nesting, and nothing that cannot.
import { describe, expect, it } from "vitest";

import { classesInMarkup, criticalCss } from "../../criticalCss.ts";

const USED = ["flex", "md:flex", "h-3.5", "bg-white/10", "[&::-webkit-slider-thumb]:h-3", "hover:bg-white/10", "panel-shell"];

describe("criticalCss", () => {
  it.each([
    ["a used class", ".flex{display:flex}", ".flex{display:flex}"],
    ["an unused class", ".grid{display:grid}", ""],
    ["element, universal and root rules", "*,:before{box-sizing:border-box}html{color:red}:root{--a:1}", "*,:before{box-sizing:border-box}html{color:red}:root{--a:1}"],
    ["escaped class names", ".md\\:flex{a:b}.h-3\\.5{c:d}.bg-white\\/10{e:f}.\\[\\&\\:\\:-webkit-slider-thumb\\]\\:h-3::-webkit-slider-thumb{g:h}", ".md\\:flex{a:b}.h-3\\.5{c:d}.bg-white\\/10{e:f}.\\[\\&\\:\\:-webkit-slider-thumb\\]\\:h-3::-webkit-slider-thumb{g:h}"],
    ["a hex escape", ".\\66 lex{a:b}", ".\\66 lex{a:b}"],
    ["a state of a used class", ".hover\\:bg-white\\/10:hover{a:b}", ".hover\\:bg-white\\/10:hover{a:b}"],
    ["pseudo-elements of a used class", ".panel-shell:before{content:\"{\"}", ".panel-shell:before{content:\"{\"}"],
    ["a descendant of an unused class", ".group:hover .flex{a:b}", ""],
    ["a list with one selector that may match", ".grid,.flex{a:b}", ".grid,.flex{a:b}"],
    ["a class inside :not() or :where() is not required", ".flex:not(.grid){a:b}:where(.grid>.x){c:d}", ".flex:not(.grid){a:b}:where(.grid>.x){c:d}"],
    ["a dot inside an attribute value", "[data-x=\".grid\"]{a:b}", "[data-x=\".grid\"]{a:b}"],
    ["grouping rules keep what they hold", "@layer utilities{.flex{a:b}.grid{c:d}}@media (min-width:48rem){.md\\:flex{e:f}}", "@layer utilities{.flex{a:b}}@media (min-width:48rem){.md\\:flex{e:f}}"],
    ["grouping rules left empty go", "@media (hover:hover){.grid:hover{a:b}}@supports (color:red){@layer x{.grid{c:d}}}", ""],
    ["statements and other at-rules stay", "@layer theme,base;@property --x{syntax:\"*\";inherits:false}@keyframes spin{to{rotate:1turn}}", "@layer theme,base;@property --x{syntax:\"*\";inherits:false}@keyframes spin{to{rotate:1turn}}"],
    ["comments go", "/*! licence */.flex{a:b}/* c */.grid{c:d}", ".flex{a:b}"],
    ["a data address with braces and semicolons", ".flex{background:url(\"data:a;{b}\")}", ".flex{background:url(\"data:a;{b}\")}"],
  ])("%s", (_name, css, expected) => {
    expect(criticalCss(css, USED)).toBe(expected);
  });
});

describe("classesInMarkup", () => {
  it("reads every element's classes, with the markup's entities undone", () => {
    const markup = '<div class="flex  h-full"><span data-class="no" class="bg-[rgba(8,11,14,0.98)] [&amp;_svg]:w-4"></span><i class=""></i></div>';
    expect([...classesInMarkup(markup)].sort()).toEqual(["[&_svg]:w-4", "bg-[rgba(8,11,14,0.98)]", "flex", "h-full"]);
  });
});
