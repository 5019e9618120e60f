// The outlook page: fills the form's lists from the served folder, sends the
// form to the server and shows its answer (charts, tables, summary) without
// reloading the page. Loads nothing but this server's own files.
"use strict";

const $ = (id) => document.getElementById(id);

function option(value, label) {
  const item = document.createElement("option");
  item.value = value;
  item.textContent = label;
  return item;
}

async function loadChoices() {
  const answer = await fetch("/api/choices");
  const found = await answer.json();
  if (!answer.ok) {
    showError(found.error);
    return;
  }
  for (const name of found.weather) {
    listedWeather.add(name);
    $("weather-files").append(option(name, name));
    $("history").append(option(name, name));
  }
  for (const run of found.runs) {
    $("inputs").append(option(run.name, run.label));
  }
  if (found.weather.length === 1) {
    $("weather").value = found.weather[0];
    showWeatherDays();
  }
  if (!found.runs.length) {
    showError("The folder holds no run directory (a folder with its run-input file): there is no cultivar to run.");
  }
}

// The weather files the folder lists.
const listedWeather = new Set();

// The days the chosen weather file holds, beside it; its last day is the
// default of "today". The hint names the file it speaks of (data-file).
async function showWeatherDays() {
  const hint = $("weather-days");
  const name = $("weather").value.trim();
  clearWeatherDays();
  if (!name) {
    return;
  }
  const fields = new URLSearchParams({weather: name, lat: $("lat").value});
  const answer = await fetch("/api/weather?" + fields.toString());
  const found = await answer.json();
  if ($("weather").value.trim() !== name) {
    return;  // another name since: this answer is not about it
  }
  hint.dataset.file = name;
  if (!answer.ok) {
    hint.textContent = found.error;
    return;
  }
  hint.textContent = `days ${found.first} to ${found.last}`;
  $("today").max = found.last;
  if (!$("today").value) {
    $("today").value = found.last;
  }
}

function clearWeatherDays() {
  const hint = $("weather-days");
  hint.textContent = "";
  delete hint.dataset.file;
  $("today").removeAttribute("max");
}

// The hint of a file the field no longer names is cleared (a name typed,
// pasted or refused leaves no days of the file chosen before); a listed
// file not yet shown gets its days.
function checkWeatherDays() {
  const name = $("weather").value.trim();
  if ($("weather-days").dataset.file === name) {
    return;
  }
  clearWeatherDays();
  if (listedWeather.has(name)) {
    showWeatherDays();
  }
}

function showError(message) {
  $("error").textContent = message;
  $("error").hidden = false;
}

// Column names as the tables show them.
const HEADINGS = {
  p10: "10 %",
  p25: "25 %",
  p50: "median",
  p75: "75 %",
  p90: "90 %",
  das_p50: "median days after sowing",
  tt_p50: "median thermal time, \u00b0C\u00b7d",
  reached: "years reaching it",
  observed: "observed",
  value: "p5, \u00b0C\u00b7d",
  median_maturity: "median maturity",
  p_mature_before_frost: "mature before frost",
  p_not_mature: "not mature",
  years: "years",
};
const SHARES = new Set(["reached", "p_mature_before_frost", "p_not_mature"]);

function heading(name) {
  return HEADINGS[name] || name.replaceAll("_", " ");
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "2024-08-02" as "2 Aug" (the season's year is in the summary).
function shortDate(text) {
  const [, month, day] = text.split("-").map(Number);
  return `${day} ${MONTHS[month - 1]}`;
}

function cellText(name, value) {
  if (value === null || value === undefined) {
    return name === "median_maturity" ? "not mature" : "\u2013";
  }
  if (typeof value === "boolean") {
    return value ? "yes" : "no";
  }
  if (typeof value === "number") {
    if (SHARES.has(name)) {
      return Math.round(100 * value) + " %";
    }
    return Number.isInteger(value) ? String(value) : value.toFixed(0);
  }
  if (/^\d{4}-\d{2}-\d{2}$/.test(value)) {
    return shortDate(value);
  }
  return String(value).replaceAll("_", " ");
}

function cell(row, name, value) {
  const td = row.insertCell();
  td.textContent = cellText(name, value);
  td.dataset.column = name;
  if (typeof value === "number") {
    td.className = "number";
  }
  return td;
}

function headings(table, names) {
  const head = table.createTHead().insertRow();
  for (const name of names) {
    const th = document.createElement("th");
    th.textContent = heading(name);
    head.append(th);
  }
}

// The event dates: one row per event.
function fillEvents(table, frame) {
  table.replaceChildren();
  headings(table, frame.columns);
  const body = table.createTBody();
  for (const row of frame.rows) {
    const tr = body.insertRow();
    row.forEach((value, i) => cell(tr, frame.columns[i], value));
  }
}

// The decision table as the heat map lays it out: a row per sowing date, a
// column per cultivar (p5 value), each cell the median maturity and the
// share of years mature before the frost.
function fillDecisions(table, frame) {
  const at = (name) => frame.columns.indexOf(name);
  const cultivars = [...new Set(frame.rows.map((r) => r[at("cultivar")]))];
  const sowings = [...new Set(frame.rows.map((r) => r[at("sowing")]))];
  const cells = new Map(frame.rows.map((r) => [`${r[at("sowing")]} ${r[at("cultivar")]}`, r]));
  table.replaceChildren();
  table.createCaption().textContent =
    "Median maturity date, and the share of years mature before the killing frost";
  headings(table, ["sowing", ...cultivars]);
  const body = table.createTBody();
  for (const sowing of sowings) {
    const tr = body.insertRow();
    cell(tr, "sowing", sowing);
    for (const cultivar of cultivars) {
      const found = cells.get(`${sowing} ${cultivar}`);
      const td = tr.insertCell();
      for (const name of ["median_maturity", "p_mature_before_frost"]) {
        const part = document.createElement("span");
        part.dataset.column = name;
        part.textContent = cellText(name, found[at(name)]);
        td.append(part);
      }
    }
  }
}

async function submit(event) {
  event.preventDefault();
  checkWeatherDays();
  const fields = new URLSearchParams(new FormData($("query")));
  $("error").hidden = true;
  $("submit").disabled = true;
  $("status").textContent = "Running the seasons\u2026";
  const started = performance.now();
  try {
    const answer = await fetch("/api/outlook", {method: "POST", body: fields});
    const found = await answer.json();
    if (!answer.ok) {
      $("results").hidden = true;
      $("status").textContent = "";
      showError(found.error);
      return;
    }
    $("summary").textContent = found.summary;
    $("chart").src = found.chart;
    $("table-chart").src = found.table_chart;
    fillEvents($("events"), found.events);
    fillDecisions($("table"), found.table);
    $("csv").href = "/api/outlook.csv?" + fields.toString();
    $("results").hidden = false;
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    $("status").textContent = `${found.years} years, answered in ${seconds} s`;
  } catch (failure) {
    $("status").textContent = "";
    showError("No answer from the server: is mzkit serve still running?");
  } finally {
    $("submit").disabled = false;
  }
}

document.addEventListener("DOMContentLoaded", () => {
  $("query").addEventListener("submit", submit);
  $("weather").addEventListener("change", showWeatherDays);
  $("weather").addEventListener("input", checkWeatherDays);
  $("lat").addEventListener("change", showWeatherDays);
  loadChoices().catch(() => showError("No answer from the server: is mzkit serve still running?"));
});
