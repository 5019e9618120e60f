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
    $("weather-files").append(option(name, name));
    $("history").append(option(name, name));
  }
  for (const run of found.runs) {
    $("inputs").append(option(run.name, run.label));
  }
  if (found.weather.length === 1) {
    $("weather").value = found.weather[0];
  }
  if (!found.runs.length) {
    showError("The folder holds no run directory (a folder with its run-input file): there is no cultivar to run.");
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
  return String(value).replaceAll("_", " ");
}

function fillTable(table, frame) {
  table.replaceChildren();
  const head = table.createTHead().insertRow();
  for (const name of frame.columns) {
    const th = document.createElement("th");
    th.textContent = heading(name);
    th.dataset.column = name;
    head.append(th);
  }
  const body = table.createTBody();
  for (const row of frame.rows) {
    const tr = body.insertRow();
    row.forEach((value, i) => {
      const td = tr.insertCell();
      td.textContent = cellText(frame.columns[i], value);
      td.dataset.column = frame.columns[i];
      if (typeof value === "number") {
        td.className = "number";
      }
    });
  }
}

async function submit(event) {
  event.preventDefault();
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
    fillTable($("events"), found.events);
    fillTable($("table"), found.table);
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
  loadChoices().catch(() => showError("No answer from the server: is mzkit serve still running?"));
});
